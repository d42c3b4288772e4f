// The update service's release manifest.
#include "updater/release_manifest.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto bytes = velm::fuzz::as_bytes(data, size);
    (void)velm::updater::read_release_manifest(bytes);
    // The same bytes are validated for two platforms, as a manifest may suit one and not the
    // other.
    for (auto platform : {"linux-x64", "darwin-aarch64"})
        (void)velm::updater::parse_and_validate_manifest_for_platform(bytes, platform);
    // The raw input also goes to the version and note readers, without needing a valid manifest
    // around it.
    auto text = velm::fuzz::as_text(data, size);
    (void)velm::updater::parse_semver(text);
    (void)velm::updater::sanitize_note(text);
    return 0;
}
