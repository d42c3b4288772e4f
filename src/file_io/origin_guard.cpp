#include "file_io/origin_guard.h"

namespace velm::file_io {

namespace {

struct Origin {
    std::string_view scheme;
    std::string_view host;
    bool has_port = false;
};

// Splits "scheme://[userinfo@]host[:port][/...]". Anything that does not have
// this shape is unreadable and gives nothing.
bool parse_origin(std::string_view url, Origin& out)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    out.scheme = url.substr(0, colon);
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//"))
        return false;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // A user-info part means the address names somebody else's origin form; refuse it.
    if (authority.find('@') != std::string_view::npos)
        return false;
    auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        out.has_port = true;
        authority = authority.substr(0, port_colon);
    }
    out.host = authority;
    return true;
}

} // namespace

bool allowed(const shell::CallerWindow& caller)
{
    if (caller.label != main_window_label || !caller.url)
        return false;
    Origin origin;
    if (!parse_origin(*caller.url, origin))
        return false;
    return !origin.has_port && origin.scheme == app_scheme && origin.host == app_host;
}

} // namespace velm::file_io
