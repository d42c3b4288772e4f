/*
 * Pins the exact JSON of the reply builders and the rule that decides which calling window may use
 * the file commands. Replies are mostly compared as dumped strings, so key names, key order and
 * absent keys all count. The window rule runs over a table of label and URL pairs: the label must
 * be exactly main, and the URL must have the app's scheme and host with no port or user info.
 */
#include <gtest/gtest.h>

#include "file_io/origin_guard.h"
#include "file_io/reply.h"

namespace velm::file_io {
namespace {

TEST(Reply, FailedIsExactText)
{
    EXPECT_EQ(failed(codes::save_failed).dump(),
              R"({"error":{"code":"reader.native-save-failed","message":"原生文件操作未完成。"},"status":"failed"})");
    // Every code carries the same message and only the two top-level keys.
    auto reply = failed("reader.native-picker-failed");
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["error"]["message"], "原生文件操作未完成。");
}

TEST(Reply, DeniedAndAvailableShapes)
{
    // Without a code the error object is left out entirely, and with one it holds no message,
    // unlike a failed reply.
    EXPECT_EQ(denied().dump(), R"({"status":"denied"})");
    EXPECT_EQ(denied(codes::selection_unavailable).dump(),
              R"({"error":{"code":"reader.native-selection-unavailable"},"status":"denied"})");
    // The keys go in as b, a and come out as a, b. The JSON object sorts its keys, so expected
    // strings must be written in alphabetical order.
    EXPECT_EQ(available(Json{{"b", 1}, {"a", 2}}).dump(), R"({"data":{"a":2,"b":1},"status":"available"})");
}

struct AllowedCase {
    const char* what;
    const char* label;
    const char* url; // nullptr: the URL could not be read
    bool expected;
};

TEST(OriginGuard, AllowedTable)
{
    const AllowedCase cases[] = {
        {"main window on the app origin", "main", "velm-reader://localhost/index.html", true},
        {"root without a path", "main", "velm-reader://localhost", true},
        {"query and fragment", "main", "velm-reader://localhost/?a=1#x", true},
        {"other window label", "settings", "velm-reader://localhost/index.html", false},
        {"label differs in case", "Main", "velm-reader://localhost/index.html", false},
        {"unreadable URL", "main", nullptr, false},
        {"explicit port", "main", "velm-reader://localhost:8080/index.html", false},
        {"explicit default-looking port", "main", "velm-reader://localhost:0/", false},
        {"host in upper case", "main", "velm-reader://LOCALHOST/index.html", false},
        {"host with a suffix", "main", "velm-reader://localhost.evil/index.html", false},
        {"other host", "main", "velm-reader://example.com/", false},
        {"scheme in upper case", "main", "VELM-READER://localhost/", false},
        {"https origin", "main", "https://localhost/index.html", false},
        {"file URL", "main", "file:///tmp/x.html", false},
        {"about:blank", "main", "about:blank", false},
        {"user info", "main", "velm-reader://user@localhost/", false},
        {"empty text", "main", "", false},
    };
    for (const auto& c : cases) {
        // A null must become nullopt before any string is built, since std::string cannot be
        // constructed from a null pointer.
        shell::CallerWindow caller{c.label, c.url ? std::optional<std::string>(c.url) : std::nullopt};
        EXPECT_EQ(allowed(caller), c.expected) << c.what;
    }
}

} // namespace
} // namespace velm::file_io
