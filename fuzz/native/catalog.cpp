// The library catalog and the whitepaper document, as downloaded or cached.
#include "library/catalog_parser.h"
#include "library/whitepaper.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto bytes = velm::fuzz::as_bytes(data, size);
    // Sixty-four hex digits have the shape of a SHA-256 digest; the second digest is left absent.
    const velm::library::WhitepaperDigests digests{std::string(64, 'a'), std::nullopt};
    (void)velm::library::parse_catalog_document(bytes);
    (void)velm::library::parse_catalog_document(bytes, digests);
    // A default-constructed built-in work, so the fuzzed bytes are the only input that varies.
    velm::library::CatalogWorkDisk builtin;
    (void)velm::library::parse_whitepaper_latest_document(bytes, builtin, digests);
    return 0;
}
