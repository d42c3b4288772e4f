#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

namespace velm::shell::gtk {

// Finishes a scheme request with a status, a MIME type, extra headers and a body.
// The body is moved into a GBytes that frees it; it is not copied. `released`,
// when given, runs once the web view has read the body to its end and let go
// of it (the transport benchmark's trace uses it).
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& mime,
    std::vector<std::uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers,
    std::function<void()> released = {});

} // namespace velm::shell::gtk
