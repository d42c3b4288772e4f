/*
 * Answers requests for the app origin out of the embedded file table. AppScheme::serve has
 * parse_scheme_uri split the URI, compares scheme, host and port with the app's own, reads the
 * decoded path from the table, and attaches a MIME type and the policy. Refusals are short
 * plain-text responses without the policy header. The policy is fixed at construction and copied
 * into each successful response.
 */
#include "platform/shell/app_scheme.h"

#include <array>

#include "file_io/origin_guard.h"

namespace velm::shell {

namespace {

SchemeResponse text_response(int status, std::string_view text)
{
    SchemeResponse response;
    response.status = status;
    response.mime = "text/plain; charset=utf-8";
    response.body.assign(text.begin(), text.end());
    return response;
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

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text. "%4" has size 2, so 0 + 2 >= 2 refuses it; "%41"
        // has size 3 and goes on.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0')
            return std::nullopt;
        out += decoded;
        // Skips the two digits; the loop's own step passes the "%". Decoded characters are not
        // looked at again, so "%2541" becomes "%41" and not "A".
        i += 2;
    }
    return out;
}

} // namespace

std::string content_security_policy(std::span<const std::string_view> script_digests)
{
    static constexpr std::string_view anchor = "script-src 'self'";
    std::string policy(base_content_security_policy);
    std::string extra;
    for (auto digest : script_digests) {
        extra += " '";
        extra += digest;
        extra += "'";
    }
    // The anchor must stay word for word in the base policy. If find returned npos, adding the
    // anchor's 17 characters would wrap around to 16 and put the digests in the middle of another
    // directive.
    policy.insert(policy.find(anchor) + anchor.size(), extra);
    return policy;
}

std::string_view mime_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types { {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
        {"map", "application/json"},
        {"velm", "application/octet-stream"},
    } };
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path counts as the name.
    auto name = path.substr(path.rfind('/') + 1);
    auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".js" is treated like a name without one.
    // Extensions match case-sensitively: "a.JS" ends up as application/octet-stream.
    if (dot == std::string_view::npos || dot == 0)
        return "text/javascript; charset=utf-8";
    auto extension = name.substr(dot + 1);
    for (const auto& [ext, mime] : types) {
        if (ext == extension)
            return mime;
    }
    return "application/octet-stream";
}

std::optional<SchemeUri> parse_scheme_uri(std::string_view uri)
{
    auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    SchemeUri parsed;
    parsed.scheme = std::string(uri.substr(0, colon));
    auto rest = uri.substr(colon + 3);
    auto end = rest.find_first_of("?#");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    auto raw_path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    // Has to come before the cut at the colon: "localhost:x@other" would otherwise be read as the
    // host "localhost".
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    auto port = authority.find(':');
    if (port != std::string_view::npos) {
        parsed.has_port = true;
        authority = authority.substr(0, port);
    }
    parsed.host = std::string(authority);
    // Decoding comes after the splitting, so an escaped delimiter stays part of the path: "/a%3Fb"
    // becomes "/a?b" and is not cut.
    auto path = percent_decode(raw_path);
    if (!path)
        return std::nullopt;
    parsed.path = std::move(*path);
    parsed.raw_path = std::string(raw_path);
    return parsed;
}

// Only a reference to the files is kept, so they must outlive this object.
AppScheme::AppScheme(const EmbeddedFiles& files, std::string policy)
    : m_files(files)
    , m_policy(std::move(policy))
{
}

SchemeResponse AppScheme::serve(std::string_view uri) const
{
    auto parsed = parse_scheme_uri(uri);
    if (!parsed || parsed->scheme != file_io::app_scheme || parsed->host != file_io::app_host || parsed->has_port)
        return text_response(403, "Forbidden");
    std::string_view path = parsed->path == "/" ? std::string_view("/index.html") : std::string_view(parsed->path);
    auto content = m_files.read(path);
    if (!content)
        return text_response(404, "Not Found");
    SchemeResponse response;
    response.mime = std::string(mime_type_for(path));
    response.body = std::move(*content);
    response.headers.emplace_back("Content-Security-Policy", m_policy);
    return response;
}

} // namespace velm::shell
