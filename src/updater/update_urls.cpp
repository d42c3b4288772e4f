/*
 * Decides which addresses the updater may use for manifests, artifacts, redirects and download
 * pages. Each is_allowed function first passes the text through is_safe_https_url, directly or by
 * way of the stricter is_safe_opener_url, and then matches it against fixed hosts and paths. Fixed
 * addresses and prefixes are compared with the text as written, asset hosts with the parsed,
 * lower-cased host. Any doubt in parsing gives no URL, which the callers treat as refusal.
 */
#include "updater/update_urls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace velm::updater {

namespace {

std::string https(std::string_view host, std::string_view path)
{
    return "https://" + std::string(host) + std::string(path);
}

// Changes ASCII letters only, whatever the locale; bytes of longer UTF-8 sequences stay as they
// are.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Decodes one UTF-8 sequence and moves `at` past it. `at` must be inside the text. On failure it
// does not move, so a loop has to stop there or it would never end. E3 80 80 gives 3, then 3 << 6
// = 0xC0, then 0xC0 << 6 = 0x3000.
std::optional<std::uint32_t> decode_at(std::string_view text, std::size_t& at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return std::nullopt;
    std::uint32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 0x2)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    at += length;
    return value;
}

bool white_space(std::uint32_t c)
{
    static constexpr std::array<std::uint32_t, 8> others{0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x2000 && c <= 0x200A) ||
           std::find(others.begin(), others.end(), c) != others.end();
}

bool control(std::uint32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool forbidden_host_char(unsigned char c)
{
    static constexpr std::string_view set = " #%/:<>?@[\\]^|";
    return c <= 0x20 || c >= 0x7F || set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Drops "." segments and keeps empty ones: "/a/./b" becomes "/a/b", "/a//b" stays. The path must
// be empty or start with "/", since reading begins at index 1. ".." gets no treatment because
// is_safe_https_url has already refused it.
std::string normalise_path(std::string_view raw)
{
    if (raw.empty())
        return "/";
    std::vector<std::string_view> segments;
    bool trailing = false;
    std::size_t start = 1;
    while (start <= raw.size()) {
        auto end = raw.find('/', start);
        if (end == std::string_view::npos)
            end = raw.size();
        auto segment = raw.substr(start, end - start);
        // Overwritten on each pass, so in the end it speaks of the last segment only: "/a/."
        // becomes "/a/".
        trailing = segment == ".";
        if (!trailing)
            segments.push_back(segment);
        start = end + 1;
    }
    std::string out;
    for (auto segment : segments) {
        out.push_back('/');
        out.append(segment);
    }
    if (segments.empty() || trailing)
        out.push_back('/');
    return out;
}

// Parses the text after its "https://" prefix. The safety rule has already
// refused back slashes, white space, control characters and dot segments.
std::optional<ParsedUrl> parse_after_scheme(std::string_view rest)
{
    ParsedUrl url;
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) {
        auto userinfo = authority.substr(0, authority.rfind('@'));
        // Any user name or password fails the rule; an empty "@" is dropped by the parser.
        if (userinfo != "" && userinfo != ":")
            return std::nullopt;
        authority = authority.substr(authority.rfind('@') + 1);
    }
    std::string_view host = authority;
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        auto port = authority.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // Leading zeros do not change a port: "0443" leaves "443" and passes. "000" leaves nothing
        // and is refused, while an empty port, as in "host:", passes.
        auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
        // Only the default port, which the parser drops, passes.
        if (!port.empty() && digits != "443")
            return std::nullopt;
    }
    // Names outside ASCII, IPv6 literals and percent-encoded hosts can never
    // be one of the configured hosts; they are not taken further.
    if (host.empty() || std::any_of(host.begin(), host.end(),
                                    [](char c) { return forbidden_host_char(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    url.host = lowered(host);
    auto query = after.find('?');
    auto fragment = after.find('#');
    url.has_fragment = fragment != std::string_view::npos;
    // A "?" behind the "#" belongs to the fragment, so "/#a?b" has no query.
    url.has_query = query != std::string_view::npos && (fragment == std::string_view::npos || query < fragment);
    url.path = normalise_path(after.substr(0, std::min(query, fragment)));
    return url;
}

bool is_asset_host(std::string_view host)
{
    return host == hosts::asset_a || host == hosts::asset_b;
}

} // namespace

bool is_white_space(std::uint32_t c)
{
    return white_space(c);
}

std::optional<std::uint32_t> decode_utf8_at(std::string_view text, std::size_t& at)
{
    return decode_at(text, at);
}

// Notes the start of the first character that is not white space and the end of the last one: " a
// b " gives 1 and 4, hence "a b". Text that is not well-formed UTF-8 comes back whole, and text of
// nothing but white space comes back empty. The result is a view into the argument.
std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        auto c = decode_at(text, at);
        if (!c)
            return text;
        if (!white_space(*c)) {
            if (!seen)
                begin = start;
            seen = true;
            end = at;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::string release_repository_base()
{
    return https(hosts::code, "/tarsel/velm-reader-releases");
}

std::string download_host_manifest_url()
{
    return https(hosts::download, "/reader/latest.json");
}

std::string website_manifest_url()
{
    return https(hosts::website, "/downloads/reader/latest.json");
}

std::string release_repository_manifest_url()
{
    return release_repository_base() + "/releases/latest/download/latest.json";
}

std::string default_download_page_zh()
{
    return https(hosts::website, "/zh/downloads");
}

std::string default_download_page_en()
{
    return https(hosts::website, "/en/downloads");
}

std::string default_download_page_domestic()
{
    return https(hosts::domestic, "/#download");
}

std::string release_repository_latest_page()
{
    return release_repository_base() + "/releases/latest";
}

std::optional<ParsedUrl> is_safe_https_url(std::string_view text)
{
    if (text.empty() || text.size() > 4096)
        return std::nullopt;
    // Covers the whole text, query and fragment included; malformed UTF-8 is refused as well.
    for (std::size_t at = 0; at < text.size();) {
        auto c = decode_at(text, at);
        if (!c || white_space(*c) || control(*c))
            return std::nullopt;
    }
    if (!text.starts_with("https://") && !text.starts_with("HTTPS://"))
        return std::nullopt;
    std::string_view rest = text.substr(8);
    // The checks below stop at the query or fragment. A back slash matters before that point
    // because URL parsers read it as a slash in https addresses.
    std::string_view stretch = rest.substr(0, rest.find_first_of("?#"));
    if (stretch.find('\\') != std::string_view::npos)
        return std::nullopt;
    if (auto slash = stretch.find('/'); slash != std::string_view::npos) {
        // Lower-cased so that "%2E" is caught by "%2e". Two dots anywhere in the path refuse it,
        // even inside a name such as "a..b".
        std::string path = lowered(stretch.substr(slash));
        for (std::string_view bad : {"..", "%2e", "%2f", "%5c"})
            if (path.find(bad) != std::string::npos)
                return std::nullopt;
    }
    return parse_after_scheme(rest);
}

// Adds a shorter limit and refuses quotes and characters that carry meaning in a shell.
std::optional<ParsedUrl> is_safe_opener_url(std::string_view text)
{
    if (text.size() > 2048 || text.find_first_of("\"$&';<>`|") != std::string_view::npos)
        return std::nullopt;
    return is_safe_https_url(text);
}

bool has_allowed_artifact_extension(std::string_view text)
{
    if (text.size() < 4)
        return false;
    // Case counts: ".AppImage" passes, ".appimage" does not.
    for (std::string_view extension : {".zip", ".exe", ".msi", ".AppImage", ".deb", ".tar.gz"})
        if (text.ends_with(extension))
            return true;
    return false;
}

bool is_allowed_manifest_url(std::string_view text)
{
    auto url = is_safe_https_url(text);
    if (!url)
        return false;
    if (text == download_host_manifest_url() || text == website_manifest_url() ||
        text == release_repository_manifest_url())
        return true;
    // The prefix is tested on the text but the ending on the parsed path, so a query or fragment
    // after "latest.json" does not stop a match.
    if (text.starts_with(release_repository_base() + "/releases/download/") && url->path.ends_with("/latest.json"))
        return true;
    // On an asset host any path will do; the host alone decides.
    return is_asset_host(url->host);
}

bool is_allowed_artifact_url(std::string_view text)
{
    auto url = is_safe_opener_url(text);
    if (!url || url->has_query || url->has_fragment)
        return false;
    if (!has_allowed_artifact_extension(url->path) || url->path.find("..") != std::string::npos)
        return false;
    // Each prefix runs past the end of the host to a closing slash, so a longer host name that
    // merely begins the same way cannot match.
    return text.starts_with(https(hosts::download, "/reader/")) ||
           text.starts_with(https(hosts::website, "/downloads/reader/")) ||
           text.starts_with(release_repository_base() + "/releases/download/");
}

// Wider than the rule for the first address: on an asset host a query, a fragment and any file
// ending are accepted.
bool is_allowed_artifact_redirect_url(std::string_view text)
{
    if (is_allowed_artifact_url(text))
        return true;
    auto url = is_safe_https_url(text);
    return url && is_asset_host(url->host);
}

// The fixed pages must match to the letter. The repository prefix has no closing slash, so both
// ".../releases" and ".../releases/latest" match.
bool is_allowed_download_page_url(std::string_view text)
{
    if (!is_safe_opener_url(text))
        return false;
    return text == https(hosts::domestic, "/") || text == https(hosts::domestic, "/#download") ||
           text == default_download_page_zh() || text == default_download_page_en() ||
           text.starts_with(release_repository_base() + "/releases");
}

} // namespace velm::updater
