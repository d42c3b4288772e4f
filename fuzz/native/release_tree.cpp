// What an installed or downloaded release tree says about itself: its
// release.json, the SHA256SUMS list, the public key text, and the update URLs.
#include "updater/release_tree.h"
#include "updater/update_urls.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm::updater;
    auto bytes = velm::fuzz::as_bytes(data, size);
    auto text = velm::fuzz::as_text(data, size);
    (void)parse_release_json(bytes);
    if (auto list = parse_signed_list(bytes)) {
        for (const auto& file : *list)
            velm::fuzz::check(!file.path.empty());
    }
    (void)parse_public_key(text);
    (void)is_safe_https_url(text);
    (void)is_safe_opener_url(text);
    return 0;
}
