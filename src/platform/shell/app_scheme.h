#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/embedded_files.h"

namespace velm::shell {

// The policy every page of the app origin is served with; script digests of the
// build are added to its script sources.
inline constexpr std::string_view base_content_security_policy =
    "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost https: "
    "http://127.0.0.1:* http://localhost:*; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; frame-src 'none'";

// The policy with each digest ("sha256-<base64>") appended, quoted, to script-src.
std::string content_security_policy(std::span<const std::string_view> script_digests);

// MIME type of an embedded file by the extension of its last path segment.
// Files without an extension are the engine's and the reader's modules: JavaScript.
std::string_view mime_type_for(std::string_view path);

// The parts of a URI of one of our schemes that routing looks at.
struct SchemeUri {
    std::string scheme;
    std::string host;
    bool has_port = false;
    std::string path; // percent-decoded, without query and fragment; "/" when empty
    std::string raw_path; // the same, still percent-encoded
};

// Splits "scheme://host[:port]/path[?query][#fragment]". Nothing when the text is
// not of that form or its path holds a malformed or NUL percent escape.
std::optional<SchemeUri> parse_scheme_uri(std::string_view uri);

// What a scheme handler hands back to the web view.
struct SchemeResponse {
    int status = 200;
    std::string mime;
    std::vector<std::uint8_t> body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Serves the embedded files under velm-reader://localhost. "/" is the entry
// page; unknown paths are 404; any other host, or any explicit port, is refused.
class AppScheme {
public:
    AppScheme(const EmbeddedFiles& files, std::string policy);

    SchemeResponse serve(std::string_view uri) const;

private:
    const EmbeddedFiles& m_files;
    std::string m_policy;
};

} // namespace velm::shell
