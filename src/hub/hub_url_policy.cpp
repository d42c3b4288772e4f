/*
 * Decides which URLs the hub may be asked for and which file names it accepts, and works out where
 * a redirect leads. A download URL passes three stages: tests on the text as written, a parse into
 * host and path, then an exact host match with a path rule for that host. Written and parsed forms
 * are both tested, because parsing removes some things and reveals others. The functions share no
 * state, and text that cannot be parsed is refused. A resolved redirect is mere text and has to
 * pass the same allow-list before it is requested.
 */
#include "hub/hub_url_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "library/asset_url_policy.h"

namespace velm::hub {

namespace {

constexpr std::size_t max_url_bytes = 4096;

// ASCII only and independent of the locale, so the bytes of longer UTF-8 sequences pass through
// unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool unicode_space(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Takes a code point, not a byte: continuation bytes of ordinary characters also lie between 0x80
// and 0x9F.
bool control(std::uint32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Decodes one UTF-8 sequence at `at`; nothing for a malformed one.
std::optional<std::uint32_t> decode_at(std::string_view text, std::size_t& at)
{
    auto byte = static_cast<unsigned char>(text[at]);
    std::size_t extra = 0;
    std::uint32_t c = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 AF decodes
    // to 0x2F, which is below 0x80, and is refused.
    std::uint32_t least = 0;
    if (byte < 0x80) {
        ++at;
        return byte;
    }
    if ((byte & 0xE0) == 0xC0) {
        extra = 1, c = byte & 0x1F, least = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        extra = 2, c = byte & 0x0F, least = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        extra = 3, c = byte & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // The last byte of the sequence sits at index at + extra, which has to lie inside the text.
    if (at + extra >= text.size())
        return std::nullopt;
    for (std::size_t i = 1; i <= extra; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // Surrogates and values past the last code point are malformed too. The position has not moved
    // at this point, so a failed decode leaves the caller where it was.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    at += extra + 1;
    return c;
}

// Code points of `text`, or nothing when it is not UTF-8.
std::optional<std::vector<std::uint32_t>> code_points(std::string_view text)
{
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto c = decode_at(text, at);
        if (!c)
            return std::nullopt;
        out.push_back(*c);
    }
    return out;
}

// Trims Unicode white space from both ends (ASCII when the text is not UTF-8).
std::string_view trim_unicode(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Decodes from a copy of the position, so that the first character that is not white space
        // stays in the text.
        std::size_t next = at;
        auto c = decode_at(text, next);
        if (!c || !unicode_space(*c))
            break;
        at = next;
    }
    text.remove_prefix(at);
    while (!text.empty()) {
        // Step back over one sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // The decode has to end exactly at the end of the text. For U+3000, stored as E3 80 80,
        // the step back goes two bytes and all three are cut. For the bytes 20 80 the decode stops
        // after the space, so trimming ends and the malformed byte is kept.
        std::size_t next = start;
        auto c = decode_at(text, next);
        if (!c || next != text.size() || !unicode_space(*c))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Tells whether the last label reads as a number, which is how the WHATWG rules decide that a host
// is meant as an IPv4 address. One trailing dot is ignored, so "x.7." counts; "x.0x1f" counts as
// hexadecimal, while "x.a1" does not.
bool ends_in_number(std::string_view host)
{
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (labels.back().empty()) {
        if (labels.size() == 1)
            return false;
        labels.pop_back();
    }
    std::string_view last = labels.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    // A bare "0x" counts as well, since all_of is true for an empty range.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return false;
}

bool forbidden_domain_char(unsigned char c)
{
    static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    return c <= 0x1F || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hexadecimal digits after it is kept as it stands; parse_host
        // then refuses it as a forbidden character.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The parts of an "https" URL the allow-list reads, as a WHATWG parser gives
// them: the host serialised (lower case, IPv6 in brackets), the path with
// single-dot segments removed and unsafe bytes percent-encoded.
struct ParsedUrl {
    std::string host;
    std::string path;
    bool has_port = false;
    bool has_credentials = false;
};

// Gives the host in one canonical spelling, so that later comparisons can be exact. An empty host,
// or one with a forbidden or non-ASCII byte, gives nothing.
std::optional<std::string> parse_host(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text.front() == '[') {
        if (text.size() < 3 || text.back() != ']')
            return std::nullopt;
        std::string inside(text.substr(1, text.size() - 2));
        std::array<unsigned char, 16> address{};
        if (inet_pton(AF_INET6, inside.c_str(), address.data()) != 1)
            return std::nullopt;
        // Printing the binary address back removes differences in letter case and zero groups
        // between spellings of one address.
        std::array<char, INET6_ADDRSTRLEN> printed{};
        inet_ntop(AF_INET6, address.data(), printed.data(), printed.size());
        return "[" + std::string(printed.data()) + "]";
    }
    // Decoding comes before the character test, so an escaped separator is caught: "a%2Fb" becomes
    // "a/b" and is refused.
    std::string host = percent_decode(text);
    if (host.empty())
        return std::nullopt;
    for (char c : host) {
        auto byte = static_cast<unsigned char>(c);
        // Names outside ASCII would be converted to their ASCII form; none of
        // those can be one of the hub's hosts, so they are not parsed further.
        if (byte >= 0x80 || forbidden_domain_char(byte))
            return std::nullopt;
    }
    host = lowered(host);
    if (ends_in_number(host)) {
        // An IPv4 address in any of its written forms (or a malformed one).
        std::array<unsigned char, 4> address{};
        if (inet_pton(AF_INET, host.c_str(), address.data()) == 1)
            return host;
        return "0.0.0.0";
    }
    return host;
}

// The percent sign is not in the set, so escapes already present are kept and not encoded twice.
bool path_encodes(unsigned char c)
{
    static constexpr std::string_view set = " \"#<>?`{}";
    return c <= 0x1F || c >= 0x7F || set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Splits at slashes, resolves dot segments in plain or escaped form and joins the rest. "/a/./b"
// gives "/a/b", "/a/b/.." gives "/a/", and "/a/" keeps its slash because its last segment is
// empty.
std::string parse_path(std::string_view raw)
{
    if (raw.empty())
        return "/";
    std::vector<std::string> segments;
    bool trailing = false;
    std::size_t start = 1;
    while (start <= raw.size()) {
        auto end = raw.find('/', start);
        if (end == std::string_view::npos)
            end = raw.size();
        std::string_view segment = raw.substr(start, end - start);
        std::string low = lowered(segment);
        trailing = false;
        if (segment == "." || low == "%2e") {
            trailing = true;
        } else if (segment == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
            // At the root there is nothing to remove, so surplus parent segments have no effect.
            if (!segments.empty())
                segments.pop_back();
            trailing = true;
        } else {
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const auto& segment : segments) {
        out.push_back('/');
        for (char c : segment) {
            auto byte = static_cast<unsigned char>(c);
            if (path_encodes(byte)) {
                out.push_back('%');
                out.push_back(digits[byte >> 4]);
                out.push_back(digits[byte & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
    if (segments.empty() || trailing)
        out.push_back('/');
    return out;
}

// Parses the text after a written "https://" prefix.
std::optional<ParsedUrl> parse_https(std::string_view rest)
{
    ParsedUrl url;
    // Extra slashes before the authority are skipped, as for every special scheme.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    // A backslash ends the authority just as a slash does, as the WHATWG rules have it for special
    // schemes.
    auto authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    // The last @ ends the user part, so "a@b@host" has the host "host". An empty user part, as in
    // "@host", counts as no credentials.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        auto colon = userinfo.find(':');
        std::string_view user = userinfo.substr(0, colon);
        std::string_view password = colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
        url.has_credentials = !user.empty() || !password.empty();
        authority = authority.substr(at + 1);
    }

    std::string_view host_text = authority;
    std::string_view port;
    bool port_written = false;
    // An IPv6 address contains colons of its own, so the port is looked for only after the closing
    // bracket.
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host_text = authority.substr(0, close + 1);
        std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':')
                return std::nullopt;
            port = tail.substr(1);
            port_written = true;
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host_text = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        port_written = true;
    }
    // A colon with nothing after it, as in "host:", means that no port is given.
    if (port_written && !port.empty()) {
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t value = 0;
        // The bound is tested after each digit, so a long run of digits cannot overflow: the value
        // gets no higher than 655359 before it is refused.
        for (char c : port) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 65535)
                return std::nullopt;
        }
        // The default port is dropped by the parser.
        url.has_port = value != 443;
    }
    auto host = parse_host(host_text);
    if (!host)
        return std::nullopt;
    url.host = std::move(*host);

    // Query and fragment are cut off, so a suffix written there cannot satisfy the path rule:
    // "/x?f=a.velm" has the path "/x".
    auto path_end = after.find_first_of("?#");
    std::string raw_path(after.substr(0, path_end));
    std::replace(raw_path.begin(), raw_path.end(), '\\', '/');
    url.path = parse_path(raw_path);
    return url;
}

bool ends_with_velm(std::string_view lower_path)
{
    return lower_path.ends_with(".velm");
}

// Empty pieces are dropped, so doubled slashes do not shift the positions: "//a/b/" gives "a" and
// "b".
std::vector<std::string_view> pieces(std::string_view path)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

} // namespace

std::string hub_index_url()
{
    return "https://" + std::string(hosts::hub) + "/index.json";
}

std::string hub_website_url()
{
    return "https://" + std::string(hosts::hub);
}

// Looks for substrings and not whole segments, so "a..b" is refused too. The escapes are compared
// in lower case, which also covers %2E, %2F and %5C.
bool path_has_traversal(std::string_view path)
{
    std::string low = lowered(path);
    for (std::string_view banned : {"..", "%2e", "%2f", "%5c"}) {
        if (low.find(banned) != std::string::npos)
            return true;
    }
    return path.find('\\') != std::string_view::npos;
}

bool is_disallowed_host(std::string_view host)
{
    std::string text = lowered(trim_unicode(host));
    // Brackets are stripped because inet_pton expects an IPv6 address without them. If nothing is
    // left, the host counts as disallowed.
    auto first = text.find_first_not_of('[');
    text.erase(0, first == std::string::npos ? text.size() : first);
    while (!text.empty() && text.back() == ']')
        text.pop_back();
    if (text.empty())
        return true;
    if (text == "localhost" || text.ends_with(".localhost") || text.ends_with(".local"))
        return true;
    const std::string domestic(library::hosts::domestic);
    // The dot in front ties the match to a label boundary, so a host that merely ends in the same
    // letters is not caught.
    if (text == domestic || text.ends_with("." + domestic))
        return true;
    std::array<unsigned char, 16> address{};
    return inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
           inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

bool is_allowed_hub_download_url(std::string_view url)
{
    std::string_view text = trim_unicode(url);
    if (text.empty() || text.size() > max_url_bytes)
        return false;
    auto points = code_points(text);
    if (!points)
        return false;
    // URL parsers drop tabs and line breaks inside the text, so with them the URL tested here
    // could differ from the one requested.
    for (auto c : *points) {
        if (unicode_space(c) || control(c))
            return false;
    }
    // Both prefixes are eight bytes long, which the substr below relies on. Mixed case such as
    // "Https" is refused.
    if (!text.starts_with("https://") && !text.starts_with("HTTPS://"))
        return false;
    std::string_view rest = text.substr(8);
    std::string_view before_query = rest.substr(0, rest.find_first_of("?#"));
    if (before_query.find('\\') != std::string_view::npos)
        return false;
    // The path has to be written out, and it is tested before parsing because parsing resolves dot
    // segments: "/a/../b.velm" would become "/b.velm" and the test on the parsed path would find
    // nothing.
    auto slash = before_query.find('/');
    if (slash == std::string_view::npos || path_has_traversal(before_query.substr(slash)))
        return false;

    auto parsed = parse_https(rest);
    // A written port 443 does not count as a port and passes; another one is refused, as are
    // credentials.
    if (!parsed || parsed->has_port || parsed->has_credentials)
        return false;
    if (is_disallowed_host(parsed->host))
        return false;
    const std::string host = lowered(parsed->host);
    const std::string path = lowered(parsed->path);
    // The size test refuses the bare root path: at least one character has to follow the slash.
    if (path.size() < 2 || !path.starts_with("/") || path_has_traversal(path))
        return false;

    // Hosts are compared whole, so a subdomain of an allowed host does not match.
    if (host == library::hosts::download || host == hosts::raw_content)
        return ends_with_velm(path);
    if (host == library::hosts::code) {
        // "/o/r/raw/main/x.velm" gives five pieces with "raw" at index 2;
        // "/o/r/releases/download/v1/x.velm" gives six. The pieces come from the path before
        // lowering, so "RAW" does not match, while the suffix matches in either case.
        auto parts = pieces(parsed->path);
        if (parts.size() < 5)
            return false;
        bool release = parts[2] == "releases" && parts[3] == "download";
        return (parts[2] == "raw" || release) && ends_with_velm(path);
    }
    // The two mirrors are accepted with whatever path has passed the tests above, without the
    // suffix rule.
    return host == library::hosts::mirror_a || host == library::hosts::mirror_b;
}

bool valid_hub_file_name(std::string_view name)
{
    // Lengths are in bytes; six is one character plus the suffix. Unlike in a URL path, the suffix
    // has to be in lower case here.
    if (trim_unicode(name) != name || name.size() < 6 || name.size() > 160)
        return false;
    if (!name.ends_with(".velm") || name.starts_with(".") || name.find("..") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Joins a Location value to the URL that answered with it. Dot segments are not resolved: base
// path "/a/b" with "../c" gives "/a/../c", which the allow-list then refuses. A blank value gives
// nothing, as does a relative one when the base has no "://".
std::optional<std::string> resolve_redirect(std::string_view base, std::string_view location)
{
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t'))
        location.remove_prefix(1);
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t'))
        location.remove_suffix(1);
    if (location.empty())
        return std::nullopt;
    // An absolute URL: a scheme, then ":".
    auto colon = location.find(':');
    auto first_special = location.find_first_of("/?#");
    // A colon after the first slash, question mark or hash belongs to a later part, so "a/b:c" is
    // relative.
    if (colon != std::string_view::npos && colon > 0 && (first_special == std::string_view::npos || colon < first_special) &&
        std::isalpha(static_cast<unsigned char>(location.front())))
        return std::string(location);
    auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    // The colon stays with the scheme, so a location that starts with two slashes can be appended
    // directly.
    std::string_view scheme = base.substr(0, scheme_end + 1);
    if (location.starts_with("//"))
        return std::string(scheme) + std::string(location);
    auto authority_end = base.find_first_of("/?#", scheme_end + 3);
    std::string_view origin = base.substr(0, authority_end);
    if (location.starts_with("/"))
        return std::string(origin) + std::string(location);
    // A base without a path counts as having "/", also when a query follows the host directly.
    std::string_view path = authority_end == std::string_view::npos ? std::string_view("/") : base.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path.front() != '/')
        path = "/";
    if (location.starts_with("?"))
        return std::string(origin) + std::string(path) + std::string(location);
    if (location.starts_with("#")) {
        return std::string(base.substr(0, base.find('#'))) + std::string(location);
    }
    // Everything after the last slash of the base path is replaced: "/a/b" with "c" gives "/a/c".
    std::string_view directory = path.substr(0, path.rfind('/') + 1);
    return std::string(origin) + std::string(directory) + std::string(location);
}

} // namespace velm::hub
