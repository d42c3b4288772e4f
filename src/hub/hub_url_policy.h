#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::hub {

// The hosts the hub talks to, by role. The download, code, mirror and
// domestic hosts are the library's.
namespace hosts {
inline constexpr std::string_view hub = "hub.velm-reader.app";
inline constexpr std::string_view raw_content = "raw.githubusercontent.com";
} // namespace hosts

// "https://<hub host>/index.json", compared as exact text.
std::string hub_index_url();
// "https://<hub host>", no path and no trailing slash.
std::string hub_website_url();

// Whether `url` may be downloaded from (or redirected to) by the hub.
bool is_allowed_hub_download_url(std::string_view url);

// Hosts the hub never talks to: local names, IP addresses and the domestic
// host with everything under it.
bool is_disallowed_host(std::string_view host);

// Whether a path could climb out of its directory once a server decodes it.
bool path_has_traversal(std::string_view path);

// The names a downloaded document may be proposed or staged under.
bool valid_hub_file_name(std::string_view name);

// Resolves a redirect's Location value against the URL that answered it.
// Nothing when the value cannot be understood; the caller then stops there.
std::optional<std::string> resolve_redirect(std::string_view base, std::string_view location);

} // namespace velm::hub
