#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::library {

// Resolves a URI reference (a redirect's Location value, say) against the
// absolute URL it came with, by the reference resolution of RFC 3986 section 5.2:
// an absolute URL stands alone, "//host/p" keeps the scheme, "/p" keeps the
// authority, "p" and "../p" are merged with the base's directory and their dot
// segments removed, "?q" keeps the base's path. Spaces and tabs around the
// reference are ignored. Nothing for an empty reference or a base without a
// scheme. The result is not checked any further: callers put it through their
// own URL policy.
std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

} // namespace velm::library
