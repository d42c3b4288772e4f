// The built-in sample index.
#include "file_io/samples.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Input that is no index may give no entries; each entry that is returned must carry a valid
    // slug.
    for (const auto& entry : velm::file_io::parse_sample_index(velm::fuzz::as_bytes(data, size))) {
        velm::fuzz::check(velm::file_io::valid_sample_slug(entry.slug));
    }
    return 0;
}
