/*
 * Tests how the reader's own URI scheme answers requests out of a table of compressed files. The
 * content security policy text and the MIME type choice are checked alone first. Then AppScheme is
 * given a small table and the policy, and its responses are examined for status, type, body and
 * headers. Successful answers carry the policy header, while refusals and misses carry plain text
 * and no headers.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/app_scheme.h"
#include "shell/fixture_table.h"

namespace velm::shell {
namespace {

using testing::hello;

// The number is the decoded length: "hello velm" has 10 characters. The entries share one body, so
// the tests tell them apart by MIME type. Keep the paths sorted, as the lookup table requires.
constexpr EmbeddedFile fixture[] = {
    {"/index.html", hello, 10},
    {"/public-read", hello, 10},
    {"/reader/renderer/styles.css", hello, 10},
    {"/samples/index.json", hello, 10},
};

// This must match the produced policy character for character, including the order of the
// directives and the spaces between them.
constexpr std::string_view policy_text =
    "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* "
    "http://localhost:*; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'";

TEST(ContentSecurityPolicy, IsTheFixedTextWhenThereAreNoDigests)
{
    EXPECT_EQ(content_security_policy({}), policy_text);
}

TEST(ContentSecurityPolicy, AddsDigestsToScriptSourcesOnly)
{
    // Digests are put in single quotes and follow 'self' in script-src in the order given;
    // style-src and the other directives stay as they were.
    std::string_view digests[] = {"sha256-AAAA", "sha256-BB+/="};
    EXPECT_EQ(content_security_policy(digests),
        "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BB+/='; connect-src ipc: http://ipc.localhost "
        "https: http://127.0.0.1:* http://localhost:*; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "object-src 'none'; base-uri 'none'; frame-src 'none'");
}

TEST(MimeType, FollowsTheLastSegmentsExtension)
{
    struct Case {
        std::string_view path;
        std::string_view mime;
    };
    // A last segment without a dot counts as JavaScript, and a dot in a directory does not count,
    // so "/assets.v2/boot" is a script too. Only the text after the last dot matters, as in
    // "2.2.0.en.velm", and an extension with no known type falls back to application/octet-stream.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/public-read", "text/javascript; charset=utf-8"},
        {"/reader/renderer/app", "text/javascript; charset=utf-8"},
        {"/assets/index-57b99b78", "text/javascript; charset=utf-8"},
        {"/assets.v2/boot", "text/javascript; charset=utf-8"},
        {"/reader/renderer/styles.css", "text/css; charset=utf-8"},
        {"/public-read-manifest.json", "application/json"},
        {"/samples/velm-whitepaper-2.2.0.en.velm", "application/octet-stream"},
        {"/icons/icon.png", "image/png"},
        {"/unknown.bin", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(AppScheme, ServesEmbeddedFilesWithTypeAndPolicy)
{
    EmbeddedFiles files(fixture);
    AppScheme scheme(files, std::string(policy_text));
    struct Case {
        std::string_view uri;
        std::string_view mime;
    };
    // An empty path and "/" both lead to the index page. The query and fragment are dropped before
    // lookup, and percent escapes are decoded, so "index%2Ehtml" finds "/index.html".
    const Case cases[] = {
        {"velm-reader://localhost/", "text/html; charset=utf-8"},
        {"velm-reader://localhost", "text/html; charset=utf-8"},
        {"velm-reader://localhost/index.html?x=1#top", "text/html; charset=utf-8"},
        {"velm-reader://localhost/index%2Ehtml", "text/html; charset=utf-8"},
        {"velm-reader://localhost/public-read", "text/javascript; charset=utf-8"},
        {"velm-reader://localhost/reader/renderer/styles.css", "text/css; charset=utf-8"},
        {"velm-reader://localhost/samples/index.json", "application/json"},
    };
    for (const auto& c : cases) {
        auto response = scheme.serve(c.uri);
        EXPECT_EQ(response.status, 200) << c.uri;
        EXPECT_EQ(response.mime, c.mime) << c.uri;
        EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "hello velm") << c.uri;
        // This has to stop the test on failure, because the next lines index the first header.
        ASSERT_EQ(response.headers.size(), 1u) << c.uri;
        EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
        EXPECT_EQ(response.headers[0].second, policy_text);
    }
}

TEST(AppScheme, RefusesOtherHostsAndAnswers404ForUnknownPaths)
{
    EmbeddedFiles files(fixture);
    AppScheme scheme(files, std::string(policy_text));
    struct Case {
        std::string_view uri;
        int status;
    };
    // 404 means the address was acceptable but names no entry: matching is case sensitive, a
    // directory has no index, and ".." is not folded away, or "/../index.html" would be served.
    // 403 covers a wrong scheme or host, an added port or user, and a path with a broken escape or
    // an encoded NUL.
    const Case cases[] = {
        {"velm-reader://localhost/missing.js", 404},
        {"velm-reader://localhost/INDEX.HTML", 404},
        {"velm-reader://localhost/reader/", 404},
        {"velm-reader://localhost/../index.html", 404},
        {"velm-reader://localhost/index.html%00", 403},
        {"velm-reader://localhost/%zz", 403},
        {"velm-reader://example.com/index.html", 403},
        {"velm-reader://localhost.evil/index.html", 403},
        {"velm-reader://localhost:8080/index.html", 403},
        {"velm-reader://user@localhost/index.html", 403},
        {"velm-reader:///index.html", 403},
        {"https://localhost/index.html", 403},
        {"not a uri", 403},
    };
    for (const auto& c : cases) {
        auto response = scheme.serve(c.uri);
        EXPECT_EQ(response.status, c.status) << c.uri;
        EXPECT_TRUE(response.headers.empty()) << c.uri;
        EXPECT_EQ(response.mime, "text/plain; charset=utf-8") << c.uri;
    }
}

} // namespace
} // namespace velm::shell
