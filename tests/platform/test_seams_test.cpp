/*
 * Covers the settings that let a test run redirect network connections, add a CA file and replace
 * the program that opens URLs. Parsing is checked on literal strings and on a fake environment
 * reached through a global pointer. The opener tests then install an override, which stays in
 * force until another call replaces it, and look at the argument list or run a real script. Tests
 * that set the pointer or the override therefore put both back at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/test_routes.h"
#include "platform/opener/browser_opener.h"
#include "support/temp_dir.h"

namespace velm {
namespace {

TEST(TestRoutes, ConnectToEntriesAreCheckedWhole)
{
    using Entries = std::optional<std::vector<std::string>>;
    // Empty text is valid and gives an empty list, while nullopt means the text was refused.
    // Spaces around an entry and a trailing comma are tolerated, but a trailing newline is not.
    // Ports must be numeric: 0 and 65536 are both refused. An IPv6 target needs brackets, which
    // keep its colons apart from the separators.
    struct Case {
        const char* text;
        Entries expected;
    } cases[] = {
        {"", Entries{std::vector<std::string>{}}},
        {"a.example:443:127.0.0.1:8443", Entries{{"a.example:443:127.0.0.1:8443"}}},
        {" a.example:443:127.0.0.1:1 , b.example:443:localhost:2,",
         Entries{{"a.example:443:127.0.0.1:1", "b.example:443:localhost:2"}}},
        {"a.example:443:[::1]:8443", Entries{{"a.example:443:[::1]:8443"}}},
        // One bad entry voids the whole value.
        {"a.example:443:127.0.0.1:1,b.example:443:127.0.0.1", std::nullopt},
        {"a.example:443:127.0.0.1:0", std::nullopt},
        {"a.example:65536:127.0.0.1:1", std::nullopt},
        {"a.example:https:127.0.0.1:1", std::nullopt},
        {":443:127.0.0.1:1", std::nullopt},
        {"a.example:443::1", std::nullopt},
        {"a.example:443:127.0.0.1:1:9", std::nullopt},
        {"a example:443:127.0.0.1:1", std::nullopt},
        {"a.example:443:127.0.0.1:1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(http::parse_connect_to(c.text), c.expected);
    }
}

// fake_getenv is a plain function and cannot capture a map, so it reads whichever one this points
// to. It must be set before a lookup, since fake_getenv dereferences it unchecked.
std::map<std::string, std::string>* g_env = nullptr;
const char* fake_getenv(const char* name)
{
    auto it = g_env->find(name);
    return it == g_env->end() ? nullptr : it->second.c_str();
}

TEST(TestRoutes, ReadFromTheEnvironmentLeavingOutWhatIsVoid)
{
    // Void values are left out without an error: "a.example:443" lacks a target and "ca.pem" is
    // relative, so that case ends with no routes and no CA file.
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> connect_to;
        std::optional<std::string> ca_file;
    } cases[] = {
        {{}, {}, std::nullopt},
        {{{"VELM_TEST_CONNECT_TO", "a.example:443:127.0.0.1:9"}, {"VELM_TEST_CA_FILE", "/tmp/run/ca.pem"}},
         {"a.example:443:127.0.0.1:9"},
         "/tmp/run/ca.pem"},
        {{{"VELM_TEST_CONNECT_TO", "a.example:443"}, {"VELM_TEST_CA_FILE", "ca.pem"}}, {}, std::nullopt},
        {{{"VELM_TEST_CA_FILE", ""}}, {}, std::nullopt},
    };
    for (auto& c : cases) {
        g_env = &c.env;
        auto routes = http::test_routes_from_env(fake_getenv);
        EXPECT_EQ(routes.connect_to, c.connect_to);
        EXPECT_EQ(routes.ca_file, c.ca_file);
        EXPECT_EQ(routes.empty(), c.connect_to.empty() && !c.ca_file);
    }
    // The maps belong to the local array, so the pointer would dangle once the test returns.
    g_env = nullptr;
}

TEST(BrowserOpener, TheUrlIsOneArgumentForGioOrTheTestOpener)
{
    // The URL holds characters a shell would act on, such as & and $(...). It has to come out as
    // one unchanged element of the argument list.
    const std::string url = "https://a.example/p?x=1&y=$(touch /tmp/no);z";
    opener::install_test_opener(std::nullopt);
    EXPECT_EQ(opener::browser_argv(url), (std::vector<std::string>{"/usr/bin/gio", "open", url}));
    opener::install_test_opener("/opt/test/opener");
    EXPECT_EQ(opener::browser_argv(url), (std::vector<std::string>{"/opt/test/opener", url}));
    opener::install_test_opener(std::nullopt);

    std::map<std::string, std::string> env{{"VELM_TEST_OPENER", "relative/opener"}};
    g_env = &env;
    EXPECT_EQ(opener::test_opener_from_env(fake_getenv), std::nullopt);
    // The map is changed in place, and g_env still points to it, so the next lookup sees the new
    // value.
    env["VELM_TEST_OPENER"] = "/abs/opener";
    EXPECT_EQ(opener::test_opener_from_env(fake_getenv), "/abs/opener");
    env.clear();
    EXPECT_EQ(opener::test_opener_from_env(fake_getenv), std::nullopt);
    g_env = nullptr;
}

TEST(BrowserOpener, TheTestOpenerReceivesTheUrlVerbatimAndItsExitCodeCounts)
{
    velm::test::TempDir dir;
    const auto seen = (dir / "seen").string();
    const auto script = dir / "opener";
    // The script writes its first argument with no added newline, so the file can be compared with
    // the URL exactly. Its exit code comes from OPENER_EXIT and is 0 when that is unset.
    velm::test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + "'\nexit \"${OPENER_EXIT:-0}\"\n");
    // The script needs its execute bit to be run as a program.
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

    // The quote, semicolon and # would cut this URL apart if it were pasted into a shell command
    // line.
    const std::string url = "https://a.example/x?q=' ; rm -rf / #";
    opener::install_test_opener(script.string());
    EXPECT_TRUE(opener::open_in_browser(url));
    EXPECT_EQ(velm::test::read_file(dir / "seen"), url);

    ::setenv("OPENER_EXIT", "3", 1);
    // The script still runs here but exits with 3, so a nonzero exit must be reported as failure
    // even though the program started.
    EXPECT_FALSE(opener::open_in_browser(url));
    ::unsetenv("OPENER_EXIT");

    // An opener that does not exist must also give false.
    opener::install_test_opener((dir / "missing").string());
    EXPECT_FALSE(opener::open_in_browser(url));
    opener::install_test_opener(std::nullopt);
}

} // namespace
} // namespace velm
