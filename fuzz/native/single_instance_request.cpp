// The line a second launch sends to the running instance.
#include "single_instance/single_instance.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto files = velm::single_instance::parse_request_line(velm::fuzz::as_text(data, size));
    // What is read back is what a launch with those files would have sent.
    if (!files.empty()) {
        auto again = velm::single_instance::parse_request_line(velm::single_instance::request_line(files));
        velm::fuzz::check(again.size() == files.size());
    }
    return 0;
}
