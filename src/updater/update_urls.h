#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velm::updater {

// The hosts self-update talks to, by role.
namespace hosts {
inline constexpr std::string_view download = "dl.velm-reader.app";
inline constexpr std::string_view website = "velm-reader.app";
inline constexpr std::string_view domestic = "velm-reader.cn";
inline constexpr std::string_view code = "github.com";
inline constexpr std::string_view asset_a = "objects.githubusercontent.com";
inline constexpr std::string_view asset_b = "release-assets.githubusercontent.com";
} // namespace hosts

// "https://<code host>/tarsel/velm-reader-releases", no trailing slash.
std::string release_repository_base();

// The three manifest sources, in the order the check asks them.
std::string download_host_manifest_url();
std::string website_manifest_url();
std::string release_repository_manifest_url();

// The fixed pages used when no release names its own.
std::string default_download_page_zh();
std::string default_download_page_en();
std::string default_download_page_domestic();
std::string release_repository_latest_page();

// The parts of an "https" URL the rules read, as a WHATWG parser gives them.
struct ParsedUrl {
    std::string host; // lower case
    std::string path; // single-dot segments removed
    bool has_query = false;
    bool has_fragment = false;
};

std::optional<ParsedUrl> is_safe_https_url(std::string_view text);
std::optional<ParsedUrl> is_safe_opener_url(std::string_view text);
bool has_allowed_artifact_extension(std::string_view text);
bool is_allowed_manifest_url(std::string_view text);
bool is_allowed_artifact_url(std::string_view text);
bool is_allowed_artifact_redirect_url(std::string_view text);
bool is_allowed_download_page_url(std::string_view text);

// Unicode white space, and a text with it removed from both ends (a text
// that is not valid UTF-8 is returned as it is).
bool is_white_space(std::uint32_t c);
std::string_view trim_white_space(std::string_view text);
// Decodes one UTF-8 character at `at` and moves past it; nothing when malformed.
std::optional<std::uint32_t> decode_utf8_at(std::string_view text, std::size_t& at);

} // namespace velm::updater
