// The request the system browser sends to the sign-in's loopback listener, and
// the other texts the browser sign-in reads.
#include "account/browser_sign_in.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm::account;
    auto text = velm::fuzz::as_text(data, size);
    const std::string state(43, 's');
    auto verdict = parse_callback(text, 49152, state);
    // A code is only ever taken from a request that named the expected state.
    if (verdict.kind == CallbackVerdict::Kind::code)
        velm::fuzz::check(!verdict.code.empty() && text.find(state) != std::string_view::npos);
    (void)parse_screen(text);
    (void)original_service_region(text);
    return 0;
}
