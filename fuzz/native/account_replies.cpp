// The account service's replies and the service profile, read as the client
// reads them: the bounded parser, then each reply's own reader.
#include "account/service_client.h"
#include "account/service_profile.h"
#include "account/stored_credential.h"
#include "file_io/strict_json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm::account;
    (void)StoredCredential::decode(velm::fuzz::as_bytes(data, size));
    auto parsed = velm::file_io::parse_strict_json(velm::fuzz::as_text(data, size), velm::file_io::DuplicateKeys::keep_last);
    if (!parsed || !parsed->is_object())
        return 0;
    constexpr std::uint64_t now = 1'790'000'000'000;
    (void)parse_tokens(*parsed, now);
    (void)parse_identity(*parsed);
    (void)parse_code_sent(*parsed, "maskedEmail", 320, 60);
    (void)parse_sign_in(*parsed, now);
    (void)service_profile(*parsed, now);
    return 0;
}
