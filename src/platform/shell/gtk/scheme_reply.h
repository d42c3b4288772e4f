#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

namespace velm::shell::gtk {

// Finishes a scheme request with a status, a MIME type, extra headers and a body.
// The body is moved into a GBytes that frees it; it is not copied.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& mime,
    std::vector<std::uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers);

} // namespace velm::shell::gtk
