/*
 * Tries a list of URLs one after another, handing each received body to verify_velm_payload, and
 * returns the first that passes or one error code.
 */
#include "library/edition_download.h"

#include <variant>

#include "library/catalog_parser.h"
#include "library/edition_store.h"

namespace velm::library {

std::expected<std::vector<std::uint8_t>, std::string> download_verified(const LibraryState& state,
                                                                         const std::vector<std::string>& urls,
                                                                         std::string_view sha256,
                                                                         std::string_view no_url_code)
{
    // Seeded with the caller's code, so an empty list skips the loop and returns it without a
    // branch of its own.
    std::string last_failure(no_url_code);
    for (const auto& url : urls) {
        auto answer = state.transport().get_bytes(url, max_edition_bytes);
        if (auto* refusal = std::get_if<Refusal>(&answer)) {
            last_failure = refusal->code;
            continue;
        }
        auto& bytes = std::get<std::vector<std::uint8_t>>(answer);
        if (auto verified = verify_velm_payload(bytes, sha256); !verified) {
            last_failure = verified.error();
            continue;
        }
        // `bytes` refers into the variant, so a plain return would copy the whole body.
        return std::move(bytes);
    }
    return std::unexpected(last_failure);
}

} // namespace velm::library
