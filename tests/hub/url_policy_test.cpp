/*
 * Tests the rules that decide which URLs and file names a hub download may use. The central check
 * combines several parts: scheme, host, port, credentials, path and length. The host and traversal
 * rules it names are also tested alone, as are the file name rule and the resolving of redirect
 * targets. The functions are called as plain predicates on text, without any network, so a table
 * of inputs and verdicts is enough.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "hub/hub_url_policy.h"

namespace velm::hub {
namespace {

struct UrlCase {
    std::string url;
    bool allowed;
};

TEST(HubUrlPolicy, DownloadAllowList)
{
    // Signed storage URLs can have long queries. This one gives a URL of just over 3,000
    // characters that must pass, while the last case, with more than 4,100, must not.
    const std::string long_query(3000, 'q');
    // Neighbouring cases differ in one detail, so a wrong verdict points at one rule. On
    // github.com the path needs an owner and a repository before "releases/download", and "raw" is
    // matched with case, yet the .velm ending is not. The storage hosts need no ending at all. The
    // scheme passes in all lower or all upper case but not mixed, and a port is accepted if it is
    // 443.
    const UrlCase cases[] = {
        // Each host with its path rule.
        {"https://dl.velm-reader.app/works/a.velm", true},
        {"https://dl.velm-reader.app/works/a.zip", false},
        {"https://raw.githubusercontent.com/o/r/main/a.velm", true},
        {"https://raw.githubusercontent.com/o/r/main/a.txt", false},
        {"https://github.com/o/r/releases/download/v1/a.velm", true},
        {"https://github.com/o/r/releases/download/a.velm", true},
        {"https://github.com/o/releases/download/a.velm", false},
        {"https://github.com/o/r/raw/main/a.velm", true},
        {"https://github.com/o/r/RAW/main/a.velm", false},
        {"https://github.com/o/r/blob/main/a.velm", false},
        {"https://github.com/o/r/releases/download/v1/A.VELM", true},
        {"https://objects.githubusercontent.com/anything?X-Sig=" + long_query, true},
        {"https://release-assets.githubusercontent.com/x", true},
        {"https://example.com/a.velm", false},
        // Scheme spelling.
        {"HTTPS://dl.velm-reader.app/a.velm", true},
        {"Https://dl.velm-reader.app/a.velm", false},
        {"http://dl.velm-reader.app/a.velm", false},
        // White space around is trimmed; inside it is refused, as are controls.
        {"  https://dl.velm-reader.app/a.velm\n", true},
        {"https://dl.velm-reader.app/a b.velm", false},
        {"https://dl.velm-reader.app/a\u00a0b.velm", false},
        {"https://dl.velm-reader.app/a\u0085.velm", false},
        // Ports, credentials, local and numeric hosts, the domestic host.
        {"https://dl.velm-reader.app:443/a.velm", true},
        {"https://dl.velm-reader.app:8443/a.velm", false},
        {"https://user@dl.velm-reader.app/a.velm", false},
        {"https://:secret@dl.velm-reader.app/a.velm", false},
        {"https://localhost/a.velm", false},
        {"https://127.0.0.1/a.velm", false},
        {"https://[::1]/a.velm", false},
        {"https://library.velm-reader.cn/a.velm", false},
        {"https://x.library.velm-reader.cn/a.velm", false},
        // Traversal, raw or encoded; backslashes.
        {"https://dl.velm-reader.app/a/../b.velm", false},
        {"https://dl.velm-reader.app/a/%2E%2E/b.velm", false},
        {"https://dl.velm-reader.app/a%2fb.velm", false},
        {"https://dl.velm-reader.app/a%5Cb.velm", false},
        {"https://dl.velm-reader.app\\a.velm", false},
        // No path at all, or only "/".
        {"https://dl.velm-reader.app", false},
        {"https://objects.githubusercontent.com/", false},
        // The host is what the parser finds, not what the text starts with.
        {"https://dl.velm-reader.app@example.com/a.velm", false},
        {"https://example.com#@dl.velm-reader.app/a.velm", false},
        {"", false},
        {"https://dl.velm-reader.app/" + std::string(4100, 'a') + ".velm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_allowed_hub_download_url(c.url), c.allowed) << c.url;
}

// The verdicts shared with the page's copy of the rule.
TEST(HubUrlPolicy, SharedVectors)
{
    // The path starts from the source directory given by the build, so the test does not depend on
    // the directory it is run from.
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/vectors/hub/download_urls.json");
    ASSERT_TRUE(in);
    auto vectors = nlohmann::json::parse(in);
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(vectors["cases"].empty());
    for (const auto& c : vectors["cases"]) {
        const std::string url = c["url"];
        // Each vector holds its own verdict for this side under "native". The URL is cut to 200
        // characters only in the failure message, as a vector may be very long.
        EXPECT_EQ(is_allowed_hub_download_url(url), c["native"].get<bool>()) << url.substr(0, 200);
    }
}

TEST(HubUrlPolicy, HostDenyRule)
{
    // An empty or blank host is denied too, and IPv6 addresses are recognised with and without
    // brackets. Names match whole or as a parent domain, so "a.b.library.velm-reader.cn" is
    // covered.
    for (const char* host : {"", "  ", "localhost", "LOCALHOST", "a.localhost", "printer.local", "10.0.0.1", "::1",
                             "[::1]", "[fe80::1]", "library.velm-reader.cn", "a.b.library.velm-reader.cn"})
        EXPECT_TRUE(is_disallowed_host(host)) << host;
    // These hosts look close to denied ones but are not: one contains the denied name without
    // ending in it, and "local" has no dot before it. Passing here means not denied, which is less
    // than being on the allow list.
    for (const char* host : {"dl.velm-reader.app", "github.com", "notlibrary.velm-reader.cn.example", "local"})
        EXPECT_FALSE(is_disallowed_host(host)) << host;
}

TEST(HubUrlPolicy, TraversalRule)
{
    // An encoded dot counts even alone, as in "/a/%2E/b", and so does an encoded slash or
    // backslash in either case.
    for (const char* path : {"/a/../b", "/a/%2e%2e/b", "/a/%2E/b", "/a%2Fb", "/a%5cb", "/a\\b"})
        EXPECT_TRUE(path_has_traversal(path)) << path;
    // Dots inside a segment and other escapes, such as an encoded space, are ordinary path text.
    for (const char* path : {"/a/b.velm", "/a.b/c", "/%20x"})
        EXPECT_FALSE(path_has_traversal(path)) << path;
}

TEST(HubUrlPolicy, FileNameRule)
{
    // 155 letters and the five characters of ".velm" make 160, the longest name accepted; the
    // refused list adds one letter for 161.
    const std::string longest = std::string(155, 'a') + ".velm";
    for (const std::string& name : {std::string("a.velm"), std::string("-a.velm"), std::string("Work_1.2-en.velm"), longest})
        EXPECT_TRUE(valid_hub_file_name(name)) << name;
    // A leading dot is refused, although a leading dash is allowed above. The ending must be lower
    // case here, unlike in the URL rule, and letters outside ASCII such as "ä" do not pass.
    for (const std::string& name :
         {std::string(".velm"), std::string(".a.velm"), std::string("a.VELM"), std::string("a b.velm"),
          std::string("a..b.velm"), std::string("dir/a.velm"), std::string("a\\b.velm"), std::string(" a.velm"),
          std::string("ä.velm"), "a" + longest})
        EXPECT_FALSE(valid_hub_file_name(name)) << name;
}

TEST(HubUrlPolicy, RedirectTargetsResolveAgainstTheAnsweringUrl)
{
    // The base has a query and a last segment so that both can be seen to go: "b.velm" replaces
    // "a.velm?x=1" and keeps the directory. A target that starts with "//" takes just the scheme,
    // one that starts with "/" takes scheme and host, and a blank one gives no URL.
    const std::string base = "https://github.com/o/r/releases/download/v1/a.velm?x=1";
    EXPECT_EQ(resolve_redirect(base, "https://objects.githubusercontent.com/z"), "https://objects.githubusercontent.com/z");
    EXPECT_EQ(resolve_redirect(base, "//objects.githubusercontent.com/z"), "https://objects.githubusercontent.com/z");
    EXPECT_EQ(resolve_redirect(base, "/o/r/raw/main/b.velm"), "https://github.com/o/r/raw/main/b.velm");
    EXPECT_EQ(resolve_redirect(base, "b.velm"), "https://github.com/o/r/releases/download/v1/b.velm");
    EXPECT_EQ(resolve_redirect(base, "  "), std::nullopt);
}

} // namespace
} // namespace velm::hub
