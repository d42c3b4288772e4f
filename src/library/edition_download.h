#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_state.h"

namespace velm::library {

// Fetches an edition from `urls` in order and keeps the first body that
// verifies against `sha256` (size, ZIP local header, digest); nothing
// unverified leaves this function. A transport refusal or a failed check moves
// on to the next URL; when every URL failed the answer is the last failure's
// code, and `no_url_code` when there is no URL at all.
std::expected<std::vector<std::uint8_t>, std::string> download_verified(const LibraryState& state,
                                                                         const std::vector<std::string>& urls,
                                                                         std::string_view sha256,
                                                                         std::string_view no_url_code);

} // namespace velm::library
