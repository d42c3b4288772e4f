#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::http {

// Where end-to-end tests send the application's HTTPS traffic: the compiled-in
// hosts are mapped to fake services on loopback, whose certificates come from a
// CA made for the run. Installed once at start-up, and only when the
// application runs under automation; every request of every client follows it.
struct TestRoutes {
    // "host:port:address:port" entries, as curl's connect-to takes them.
    std::vector<std::string> connect_to;
    // A PEM file with one more trusted CA (the system store stays trusted).
    std::optional<std::string> ca_file;

    bool empty() const { return connect_to.empty() && !ca_file; }
};

// Parses VELM_TEST_CONNECT_TO (comma-separated entries). An entry that is not
// four colon-separated fields (a bracketed IPv6 address counts as one), with an
// empty host or a port outside 1..65535, makes the whole value void, so a typo
// never sends a test to the real host. Empty entries are skipped.
std::optional<std::vector<std::string>> parse_connect_to(std::string_view text);

// Reads VELM_TEST_CONNECT_TO and VELM_TEST_CA_FILE through `read` (getenv when
// not given). A void connect-to value or a CA path that is not absolute is
// reported on stderr and left out.
using EnvReader = const char* (*)(const char*);
TestRoutes test_routes_from_env(EnvReader read = nullptr);

// Sets the routes every request follows from now on (an empty value removes them).
void install_test_routes(TestRoutes routes);
// A copy of the routes in force.
TestRoutes installed_test_routes();

} // namespace velm::http
