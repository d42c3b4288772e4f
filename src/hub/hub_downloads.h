#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/hub_transport.h"

namespace velm::hub {

inline constexpr std::string_view index_schema = "velm.hub.index/1";
// A download shorter than this cannot hold a ZIP local header.
inline constexpr std::size_t smallest_asset = 4;

// Fetches the index and checks its frame: JSON, the schema, an `assets` list.
// The entries themselves are the page's to validate.
std::expected<nlohmann::json, std::string> fetch_hub_index_with_transport(HubTransport& transport);

struct HubDownload {
    std::vector<std::uint8_t> bytes;
    // Lower-case hex SHA-256 of `bytes`, equal to the expected one.
    std::string sha256;
};

// Downloads one document from the primary URL, or from the fallback when the
// primary fails in transport, and verifies it. A size-limit answer or a file
// that fails verification ends the download without trying the fallback.
std::expected<HubDownload, std::string> download_hub_asset_with_transport(HubTransport& transport,
                                                                          std::string_view url,
                                                                          std::optional<std::string_view> fallback_url,
                                                                          std::string_view file_name,
                                                                          std::string_view expected_sha256);

} // namespace velm::hub
