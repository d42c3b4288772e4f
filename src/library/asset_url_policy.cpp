/*
 * Decides which URLs the library may use and in what order an edition's URLs are tried. A
 * candidate is trimmed, matched to a prefix, taken apart, written back in normal form and compared
 * with itself; then the path after the prefix is checked segment by segment. The domestic and
 * overseas checks try this on their own prefix tables, and the wider allow-list adds the fixed
 * documents and the mirror hosts. Nothing is kept between calls but the two tables.
 */
#include "library/asset_url_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "library/catalog_records.h"
#include "library/catalog_text.h"

namespace velm::library {

namespace {

std::string https(std::string_view host, std::string_view path)
{
    std::string url = "https://";
    url += host;
    url += path;
    return url;
}

struct Prefix {
    std::string prefix;
    std::string_view host;
};

// Built once, on first use, and kept for the life of the program. Each prefix ends in a slash, so
// host and folder are complete and what follows is a file path.
const std::vector<Prefix>& domestic_prefixes()
{
    static const std::vector<Prefix> list{
        {https(hosts::domestic, "/library/assets/"), hosts::domestic},
        {https(hosts::domestic, "/downloads/"), hosts::domestic},
    };
    return list;
}

const std::vector<Prefix>& overseas_prefixes()
{
    static const std::vector<Prefix> list{
        {https(hosts::download, "/whitepaper/"), hosts::download},
        {https(hosts::overseas, "/downloads/library/v1/"), hosts::overseas},
        {https(hosts::overseas, "/downloads/whitepaper/"), hosts::overseas},
        {https(hosts::code, "/tarsel/velm-assets/releases/download/"), hosts::code},
    };
    return list;
}

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The parts of an https URL that the policy looks at.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    bool has_port = false;
    bool has_userinfo = false;
    bool has_query = false;
    bool has_fragment = false;
    std::string path;
};

// Returns nothing when the scheme, the double slash or the host is missing. Letter case is kept,
// so that the caller can compare the pieces exactly.
std::optional<ParsedUrl> parse_url(std::string_view text)
{
    ParsedUrl url;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    url.scheme.assign(text.substr(0, colon));
    for (char c : url.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    // The fragment is cut first, because a question mark after the # belongs to the fragment and
    // is not a query.
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) {
        url.has_fragment = true;
        rest = rest.substr(0, fragment);
    }
    auto query = rest.find('?');
    if (query != std::string_view::npos) {
        url.has_query = true;
        rest = rest.substr(0, query);
    }
    // A backslash ends the authority just as a slash does, which keeps it out of the host. The
    // serialiser later writes it as a slash, so such a text no longer equals its normal form.
    auto slash = rest.find_first_of("/\\");
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // The last @ counts: in a@b@host the host is what follows the second one.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        url.has_userinfo = true;
        authority = authority.substr(at + 1);
    }
    auto port = authority.rfind(':');
    if (port != std::string_view::npos) {
        url.has_port = true;
        authority = authority.substr(0, port);
    }
    if (authority.empty())
        return std::nullopt;
    url.host.assign(authority);
    return url;
}

// The text a URL parser would give back for `url`: scheme and host in lower
// case, backslashes as slashes, dot segments resolved and every byte outside
// the unreserved set (and "/", "%") percent-encoded. A text equal to it is in
// its one normal form.
std::string serialise(const ParsedUrl& url)
{
    // Port, user info, query and fragment are not written back, so the caller has to refuse them
    // itself.
    std::string out;
    for (char c : url.scheme)
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    out += "://";
    for (char c : url.host)
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::vector<std::string> segments;
    std::string path = url.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Starting at 1 skips the leading slash. The loop also runs when start equals the size, so /a/
    // gives the segment a and an empty one, and the closing slash survives.
    std::size_t start = 1;
    bool trailing = false;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        std::string lower = segment;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        trailing = false;
        if (segment == "." || lower == "%2e") {
            trailing = true;
        } else if (segment == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
            // For /a/../b this pushes a, drops it and pushes b, giving /b. At the root there is
            // nothing to drop, and the segment just disappears.
            if (!segments.empty())
                segments.pop_back();
            trailing = true;
        } else {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    for (const auto& segment : segments) {
        out.push_back('/');
        for (char c : segment) {
            if (unreserved(c) || c == '%') {
                out.push_back(c);
            } else {
                static constexpr char digits[] = "0123456789ABCDEF";
                auto byte = static_cast<unsigned char>(c);
                out.push_back('%');
                out.push_back(digits[byte >> 4]);
                out.push_back(digits[byte & 0x0F]);
            }
        }
    }
    // A path that ends in a dot segment names a folder, so /a/. becomes /a/ with its closing
    // slash.
    if (segments.empty() || trailing)
        out.push_back('/');
    return out;
}

bool segment_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

std::string domestic_catalog_url() { return https(hosts::domestic, "/library/catalog-v1.json"); }
std::string overseas_catalog_url() { return https(hosts::overseas, "/library/catalog-v1.json"); }
std::string whitepaper_document_url() { return https(hosts::download, "/whitepaper/latest.json"); }
std::string whitepaper_download_prefix() { return https(hosts::download, "/whitepaper/"); }
std::string code_host_release_prefix() { return https(hosts::code, "/tarsel/velm-assets/releases/download/"); }

// Refuses at the first failed test: prefix and length, the parsed parts, the normal form, then the
// path after the prefix. The host is compared with case and the normal form is lower case, so
// callers must give host and prefix in lower case.
std::optional<std::string> validate_asset_url_with_prefix(std::string_view url, std::string_view prefix,
                                                          std::string_view host)
{
    std::string_view text = trim_space(url);
    // The limit of 320 counts the trimmed text, prefix included.
    if (text.size() < prefix.size() || !text.starts_with(prefix) || text.size() > 320)
        return std::nullopt;
    auto parsed = parse_url(text);
    if (!parsed || parsed->scheme != "https" || parsed->host != host || parsed->has_port || parsed->has_userinfo ||
        parsed->has_query || parsed->has_fragment)
        return std::nullopt;
    // Any difference means the text is a second spelling of some URL, as with /a/../b, which comes
    // back as /b.
    if (serialise(*parsed) != text)
        return std::nullopt;
    std::string_view remainder = text.substr(prefix.size());
    if (remainder.size() <= 4 || !text.ends_with(".velm") || remainder.find("..") != std::string_view::npos ||
        remainder.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string lower(remainder);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // An encoded dot, slash or backslash inside a longer segment passes the serialiser unchanged,
    // so it is looked for here, in lower case so that %2E and %2e both match.
    for (std::string_view banned : {"%2e", "%2f", "%5c"}) {
        if (lower.find(banned) != std::string::npos)
            return std::nullopt;
    }
    std::size_t start = 0;
    while (true) {
        auto end = remainder.find('/', start);
        std::string_view segment = remainder.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty segment comes from a doubled slash. It has to be tested first, because front()
        // needs at least one character.
        if (segment.empty() || segment == ".." || segment.front() == '.' ||
            !std::all_of(segment.begin(), segment.end(), segment_char))
            return std::nullopt;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::string(text);
}

std::optional<std::string> validate_domestic_asset_url(std::string_view url)
{
    for (const auto& prefix : domestic_prefixes()) {
        if (auto checked = validate_asset_url_with_prefix(url, prefix.prefix, prefix.host))
            return checked;
    }
    return std::nullopt;
}

std::optional<std::string> validate_overseas_asset_url(std::string_view url)
{
    for (const auto& prefix : overseas_prefixes()) {
        if (auto checked = validate_asset_url_with_prefix(url, prefix.prefix, prefix.host))
            return checked;
    }
    return std::nullopt;
}

bool is_allowed_asset_url(std::string_view url)
{
    return validate_domestic_asset_url(url) || validate_overseas_asset_url(url);
}

bool is_allowed_library_url(std::string_view url)
{
    if (url == domestic_catalog_url() || url == overseas_catalog_url() || url == whitepaper_document_url())
        return true;
    if (is_allowed_asset_url(url))
        return true;
    // Any path is accepted on the mirrors. The slash after the host is needed: without it a longer
    // host name with the same beginning would match.
    return url.starts_with(https(hosts::mirror_a, "/")) || url.starts_with(https(hosts::mirror_b, "/"));
}

std::vector<std::string> ordered_asset_urls(std::string_view region, const CatalogAssetUrls& urls)
{
    std::vector<std::string> order;
    auto add = [&](const std::optional<std::string>& url) {
        if (url && std::find(order.begin(), order.end(), *url) == order.end())
            order.push_back(*url);
    };
    // Any region other than the exact text domestic, an empty one included, puts the overseas URL
    // first. When the fallback equals a URL already added, it is left out, so three members can
    // give two entries.
    if (region == "domestic") {
        add(urls.domestic);
        add(urls.overseas);
    } else {
        add(urls.overseas);
        add(urls.domestic);
    }
    add(urls.github_fallback);
    return order;
}

} // namespace velm::library
