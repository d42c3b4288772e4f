/*
 * Turns two environment variables into connection routes for tests and holds the routes in force
 * for the whole process. test_routes_from_env only builds a value; nothing changes until
 * install_test_routes stores it. The HTTP client then takes a copy for each request through
 * installed_test_routes.
 */
#include "platform/http/test_routes.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velm::http {

namespace {

// Guards g_routes, which one thread may replace while others copy it.
std::mutex g_mutex;
TestRoutes g_routes;

bool valid_port(std::string_view text)
{
    unsigned value = 0;
    // The whole text has to be consumed: "443x" parses as 443 but stops before the x and is
    // refused. Empty text fails with an error, and 70000 parses but is out of range.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// Splits "a:b:[::1]:d" into its fields; a bracketed part is one field.
std::vector<std::string_view> fields(std::string_view entry)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    bool bracket = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '[')
            bracket = true;
        else if (entry[i] == ']')
            bracket = false;
        else if (entry[i] == ':' && !bracket) {
            parts.push_back(entry.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last field has no colon after it. "localhost:443:[::1]:8443" gives localhost, 443, [::1]
    // and 8443, while a trailing colon adds an empty field.
    parts.push_back(entry.substr(start));
    return parts;
}

bool valid_host(std::string_view host)
{
    if (host.empty())
        return false;
    for (char c : host) {
        // Brackets and colons are allowed for IPv6 addresses. Only the characters are checked, not
        // the form of the address.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '[' || c == ']' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::vector<std::string>> parse_connect_to(std::string_view text)
{
    std::vector<std::string> entries;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        // The text moves past the comma before the entry is examined, so skipping an empty entry
        // cannot loop forever.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        if (entry.empty())
            continue;
        auto parts = fields(entry);
        if (parts.size() != 4 || !valid_host(parts[0]) || !valid_port(parts[1]) || !valid_host(parts[2]) ||
            !valid_port(parts[3]))
            return std::nullopt;
        entries.emplace_back(entry);
    }
    // Blank input gives an empty list, which is distinct from the nullopt of a malformed one.
    return entries;
}

TestRoutes test_routes_from_env(EnvReader read)
{
    if (!read)
        read = [](const char* name) -> const char* { return std::getenv(name); };
    TestRoutes routes;
    if (const char* connect_to = read("VELM_TEST_CONNECT_TO")) {
        if (auto entries = parse_connect_to(connect_to))
            routes.connect_to = std::move(*entries);
        else
            std::fputs("velm-reader: VELM_TEST_CONNECT_TO is not a list of host:port:address:port; ignored\n",
                       stderr);
    }
    // A variable that is set but empty counts as unset and prints no message.
    if (const char* ca_file = read("VELM_TEST_CA_FILE"); ca_file && *ca_file) {
        if (ca_file[0] == '/')
            routes.ca_file = ca_file;
        else
            std::fputs("velm-reader: VELM_TEST_CA_FILE is not an absolute path; ignored\n", stderr);
    }
    return routes;
}

void install_test_routes(TestRoutes routes)
{
    std::lock_guard lock(g_mutex);
    g_routes = std::move(routes);
}

TestRoutes installed_test_routes()
{
    std::lock_guard lock(g_mutex);
    // Returning a copy lets a running request keep its routes when others are installed meanwhile.
    return g_routes;
}

} // namespace velm::http
