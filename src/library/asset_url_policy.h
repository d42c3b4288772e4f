#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::library {

struct CatalogAssetUrls;

// The hosts the library talks to, by role.
namespace hosts {
inline constexpr std::string_view domestic = "library.velm-reader.cn";
inline constexpr std::string_view overseas = "library.velm-reader.app";
inline constexpr std::string_view download = "dl.velm-reader.app";
inline constexpr std::string_view code = "github.com";
inline constexpr std::string_view mirror_a = "objects.githubusercontent.com";
inline constexpr std::string_view mirror_b = "release-assets.githubusercontent.com";
} // namespace hosts

std::string domestic_catalog_url();
std::string overseas_catalog_url();
std::string whitepaper_document_url();
// Prefixes used to build the built-in whitepaper editions' URLs.
std::string whitepaper_download_prefix();
std::string code_host_release_prefix();

// Checks one download URL against one prefix and the host it must have. The
// answer is the URL with white space trimmed from both ends.
std::optional<std::string> validate_asset_url_with_prefix(std::string_view url, std::string_view prefix,
                                                          std::string_view host);
std::optional<std::string> validate_domestic_asset_url(std::string_view url);
std::optional<std::string> validate_overseas_asset_url(std::string_view url);
bool is_allowed_asset_url(std::string_view url);

// The transport's allow-list: the catalog and whitepaper documents, checked
// asset URLs and the code host's download mirrors.
bool is_allowed_library_url(std::string_view url);

// The order in which one edition's URLs are tried: the region's own URL first,
// then the other, then the fallback unless it repeats one of them.
std::vector<std::string> ordered_asset_urls(std::string_view region, const CatalogAssetUrls& urls);

} // namespace velm::library
