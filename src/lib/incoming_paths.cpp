/*
 * Decides which of the paths and URLs given to the program are velm documents, and builds the JSON
 * that reports them or says why a batch was turned down. Command-line arguments become candidate
 * paths, with file URLs decoded first, and then pass a filter on extension and file type. The
 * rejection report repeats the extension test and the file lookup, so a change to either affects
 * both acceptance and the reason given. Nothing here keeps state between calls, but the answers
 * depend on the disk at that moment.
 */
#include "lib/incoming_paths.h"

#include <sys/stat.h>

#include <algorithm>

namespace velm::lib {

namespace {

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only A to Z, so the result does not depend on the locale and bytes above 0x7F must match
// exactly.
bool iequals_ascii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XY" becomes one byte; a "%" that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied literally, while
        // "%41" becomes "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The scheme of an absolute URL ("file" for "file:///x"), or nothing when `text`
// does not start with one.
std::optional<std::string_view> url_scheme(std::string_view text)
{
    if (text.empty() || !is_ascii_alpha(text[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':')
            return text.substr(0, i);
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

// stat follows symbolic links, so a link to a regular file counts as one. `out` may be null and is
// written only on success.
bool is_regular_file_at(const fs::path& path, struct stat* out)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (out)
        *out = st;
    return true;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Bounds for the second byte only; some lead bytes narrow them below, while later bytes
        // always use 0x80 to 0xBF.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // E0 followed by less than A0 would be an overlong form; ED followed by more than 9F
            // would encode a UTF-16 surrogate.
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // F0 followed by less than 90 is overlong, and F4 followed by more than 8F lies beyond
            // U+10FFFF.
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this check also keeps the reads
        // below in bounds.
        if (i + len > n)
            return false;
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < lo || second > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k) {
            auto cont = static_cast<unsigned char>(bytes[i + k]);
            if (cont < 0x80 || cont > 0xBF)
                return false;
        }
        i += len;
    }
    return true;
}

// Works on the text alone, without touching the disk: "/a/b.velm/./" loses "/", "." and "/" in
// turn and gives "b.velm". An empty path, "/", "." and anything ending in ".." give nothing.
std::optional<std::string> final_component(const fs::path& path)
{
    std::string_view text = path.native();
    // Walk back over trailing separators and "." components.
    while (!text.empty()) {
        if (text.back() == '/') {
            text.remove_suffix(1);
        } else if (text == "." || (text.size() >= 2 && text.substr(text.size() - 2) == "/.")) {
            text.remove_suffix(1);
        } else {
            break;
        }
    }
    if (text.empty())
        return std::nullopt;
    auto slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "..")
        return std::nullopt;
    return std::string(last);
}

bool has_velm_extension(const fs::path& path)
{
    auto name = final_component(path);
    if (!name)
        return false;
    auto dot = name->rfind('.');
    // A leading dot marks a hidden file, not an extension, so a file named just ".velm" does not
    // qualify.
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string_view extension = std::string_view(*name).substr(dot + 1);
    return is_valid_utf8(extension) && iequals_ascii(extension, "velm");
}

std::vector<fs::path> filter_velm_paths(std::span<const fs::path> candidates)
{
    std::vector<fs::path> kept;
    for (const auto& path : candidates) {
        if (has_velm_extension(path) && is_regular_file_at(path, nullptr))
            kept.push_back(path);
    }
    return kept;
}

// Accepts an empty host or "localhost" only. Schemes other than file are converted too, so a
// caller that wants only file URLs must check the scheme first.
std::optional<fs::path> file_url_to_path(std::string_view url)
{
    auto scheme = url_scheme(url);
    if (!scheme)
        return std::nullopt;
    std::string_view rest = url.substr(scheme->size() + 1);
    // The query and the fragment are not part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const bool is_file = iequals_ascii(*scheme, "file");

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        std::string_view host = authority;
        if (auto at = host.rfind('@'); at != std::string_view::npos) {
            if (is_file)
                return std::nullopt; // file URLs carry no credentials
            host.remove_prefix(at + 1);
        }
        // A host starting with "[" is an IPv6 literal whose colons are not port separators; it
        // then fails the localhost test.
        if (auto colon = host.rfind(':'); colon != std::string_view::npos && !host.starts_with('[')) {
            if (is_file)
                return std::nullopt; // nor a port
            host = host.substr(0, colon);
        }
        std::string decoded_host = percent_decode(host);
        if (!decoded_host.empty() && !iequals_ascii(decoded_host, "localhost"))
            return std::nullopt;
    } else if (!rest.starts_with('/') && !is_file) {
        return std::nullopt; // an opaque URL such as "mailto:..." has no path to convert
    }

    // Segments, decoded, with "." and ".." resolved the way a URL parser does.
    std::vector<std::string> segments;
    std::string_view path = rest;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    bool trailing_slash = false;
    while (true) {
        auto slash = path.find('/');
        // Decoding comes before the dot tests, so "%2E%2E" also climbs one level. The query was
        // cut off earlier, while still encoded, so "%3F" survives as a "?" in the name.
        std::string segment = percent_decode(path.substr(0, slash));
        // A decoded "%00" would end the path early once it is passed to the system as a C string.
        if (segment.find('\0') != std::string::npos)
            return std::nullopt;
        const bool last = slash == std::string_view::npos;
        if (segment == ".") {
            trailing_slash = last;
        } else if (segment == "..") {
            // Climbing above the root is ignored: "/../a" gives "/a".
            if (!segments.empty())
                segments.pop_back();
            trailing_slash = last;
        } else {
            segments.push_back(std::move(segment));
            trailing_slash = false;
        }
        if (last)
            break;
        path.remove_prefix(slash + 1);
    }
    std::string joined;
    for (const auto& segment : segments) {
        joined.push_back('/');
        joined += segment;
    }
    // A final "." or ".." names a directory, so "/a/b/.." becomes "/a/". When no segments remain,
    // the result is "/".
    if (joined.empty() || trailing_slash)
        joined.push_back('/');
    return fs::path(joined);
}

std::vector<fs::path> collect_cli_velm_paths(std::span<const std::string> args)
{
    std::vector<fs::path> candidates;
    // Index 0 holds the program's own name by convention.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!is_valid_utf8(arg))
            continue;
        if (!arg.empty() && arg.front() == '-')
            continue;
        auto scheme = url_scheme(arg);
        if (scheme && iequals_ascii(*scheme, "file")) {
            if (auto path = file_url_to_path(arg))
                candidates.push_back(std::move(*path));
            // A file URL that cannot be converted is dropped here rather than tried as a plain
            // path.
            continue;
        }
        // Text with another scheme-like prefix, such as "a:b.velm", is still a legal file name, so
        // the filter decides. Relative paths resolve against the current working directory.
        candidates.emplace_back(arg);
    }
    return filter_velm_paths(candidates);
}

// Reports the first path in batch order with a recognisable fault, testing the extension before
// the size. A file of exactly the limit is not too large; if no path matches either test, as with
// a missing file, the answer is "read-failed" without a name.
std::optional<Json> describe_rejected_paths(std::span<const fs::path> batch)
{
    if (batch.empty())
        return std::nullopt;
    for (const auto& path : batch) {
        auto component = final_component(path);
        // JSON text must be UTF-8, so a name with other bytes is reported as an empty string.
        std::string name = component && is_valid_utf8(*component) ? *component : std::string();
        if (!has_velm_extension(path))
            return Json{{"code", "unsupported-file"}, {"name", name}};
        struct stat st{};
        if (is_regular_file_at(path, &st) && static_cast<std::uintmax_t>(st.st_size) > velm_size_limit)
            return Json{{"code", "too-large"}, {"name", name}};
    }
    return Json{{"code", "read-failed"}};
}

Json opened_files_payload(std::span<const file_io::SelectedFile> files)
{
    // Starting from an explicit array makes an empty batch give [] instead of null.
    Json list = Json::array();
    for (const auto& file : files)
        list.push_back(file);
    return Json{{"files", std::move(list)}};
}

} // namespace velm::lib
