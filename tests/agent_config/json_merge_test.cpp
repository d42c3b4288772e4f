/*
 * Checks how our server entry is merged into the text of an existing JSON config, without touching
 * the disk. A small helper fixes the server name and asset path, so the tests vary only the
 * existing text and the format. Successful merges are compared as exact text, because indentation,
 * key order and the final newline all affect the digest shown to the user. Input that cannot be
 * merged must give an error and never a replacement document.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_config/json_merge.h"

namespace velm::agent_config {
namespace {

const std::vector<std::string> paths{"/docs/a.velm"};

// A missing existing text stands for a file that does not exist, which is not the same as an empty
// one. Tests that do not care about warnings pass no vector, and theirs go to a local one that is
// discarded.
Result<std::string> merge(std::optional<std::string_view> existing, TargetFormat format,
                          std::vector<std::string>* warnings = nullptr)
{
    std::vector<std::string> local;
    return merge_json_config(existing, format, "velm", paths, warnings ? *warnings : local);
}

TEST(JsonMerge, NewFileHoldsOnlyTheEntry)
{
    EXPECT_EQ(*merge(std::nullopt, TargetFormat::McpServersJson), R"({
  "mcpServers": {
    "velm": {
      "args": [
        "-y",
        "@tarsel/velm-mcp-server@0.9.0",
        "--asset",
        "/docs/a.velm",
        "--allow-read"
      ],
      "command": "npx"
    }
  }
}
)");
    // This format has no separate args member: the program and its arguments form one command
    // array, and the entry is also marked enabled and local.
    EXPECT_EQ(*merge(std::nullopt, TargetFormat::OpencodeJson), R"({
  "mcp": {
    "velm": {
      "command": [
        "npx",
        "-y",
        "@tarsel/velm-mcp-server@0.9.0",
        "--asset",
        "/docs/a.velm",
        "--allow-read"
      ],
      "enabled": true,
      "type": "local"
    }
  }
}
)");
}

TEST(JsonMerge, KeepsOtherMembersSortedAndReplacesOurEntryWhole)
{
    std::vector<std::string> warnings;
    // Keys arrive unsorted and leave sorted at every level, while array order is kept. The raw
    // string passes the backslash escape through to the parser, and it is written back as an
    // escape, whereas the slash and the accented letter stay plain. The extra member of our old
    // entry disappears, but the neighbouring entry is untouched.
    auto merged = merge(R"({"zeta": {"b": 1, "a": [1.5, null, "\u0001/é"]},
        "mcp": {"other": {"type": "remote"}, "velm": {"type": "local", "extra": 1}}})",
                        TargetFormat::OpencodeJson, &warnings);
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, R"({
  "mcp": {
    "other": {
      "type": "remote"
    },
    "velm": {
      "command": [
        "npx",
        "-y",
        "@tarsel/velm-mcp-server@0.9.0",
        "--asset",
        "/docs/a.velm",
        "--allow-read"
      ],
      "enabled": true,
      "type": "local"
    }
  },
  "zeta": {
    "a": [
      1.5,
      null,
      "\u0001/é"
    ],
    "b": 1
  }
}
)");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Existing mcp.velm entry will be updated; a .bak backup will be created."}));
}

TEST(JsonMerge, SecondMergeIsByteIdenticalAndWarns)
{
    // The input starts with a UTF-8 byte order mark, which must be kept once and not doubled by
    // the second merge. The number does not fit in 32 bits and must come back digit for digit.
    auto first = merge("\xEF\xBB\xBF{\"mcpServers\": {}, \"n\": 12345678901234}", TargetFormat::McpServersJson);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("\xEF\xBB\xBF{"));
    EXPECT_NE(first->find("\"n\": 12345678901234"), std::string::npos);
    std::vector<std::string> warnings;
    auto second = merge(*first, TargetFormat::McpServersJson, &warnings);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning depends on the entry being present, not on whether its content changes.
    EXPECT_EQ(warnings[0], "Existing mcpServers.velm entry will be updated; a .bak backup will be created.");
}

TEST(JsonMerge, NestingDepthIsBounded)
{
    // Wraps a short string in the given number of arrays. The string itself contains an opening
    // bracket and brace, which must not count as nesting.
    auto nested = [](int depth) {
        return "{\"a\": " + std::string(depth, '[') + "\"[{\"" + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(merge(nested(500), TargetFormat::McpServersJson));
    // A million levels must come back as an ordinary error instead of exhausting the stack. The
    // exact limit above 500 is not fixed here.
    auto deep = merge(nested(1000000), TargetFormat::McpServersJson);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().code, "agent_config.malformed_config");
}

TEST(JsonMerge, DuplicateKeyLaterValueWins)
{
    auto merged = merge(R"({"a": 1, "a": 2})", TargetFormat::McpServersJson);
    ASSERT_TRUE(merged);
    EXPECT_NE(merged->find("\"a\": 2"), std::string::npos);
    EXPECT_EQ(merged->find("\"a\": 1"), std::string::npos);
}

TEST(JsonMerge, RefusesWhatItCannotMerge)
{
    const std::string malformed = "Existing JSON config is malformed; refusing to overwrite.";
    const std::string root = "Existing JSON config root must be a JSON object; refusing to overwrite.";
    const std::string servers = "Existing 'mcpServers' field is not a JSON object; refusing to overwrite.";
    // Empty, blank and mark-only texts are malformed, not treated as new files. Comments and a
    // second document after the first are refused too. A null servers field counts as a wrong type
    // and not as absent, so it is not replaced.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", malformed},
        {"  \n", malformed},
        {"\xEF\xBB\xBF", malformed},
        {"{\"a\": 1,}", malformed},
        {"// note\n{}", malformed},
        {"{} {}", malformed},
        {"[]", root},
        {"\"text\"", root},
        {"3", root},
        {"{\"mcpServers\": null}", servers},
        {"{\"mcpServers\": []}", servers},
        {"{\"mcpServers\": \"x\"}", servers},
    };
    for (const auto& [text, message] : cases) {
        auto result = merge(text, TargetFormat::McpServersJson);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().code, "agent_config.malformed_config");
        EXPECT_EQ(result.error().message, message) << text;
    }
    // The message names the field that belongs to the format.
    auto opencode = merge("{\"mcp\": 1}", TargetFormat::OpencodeJson);
    ASSERT_FALSE(opencode);
    EXPECT_EQ(opencode.error().message, "Existing 'mcp' field is not a JSON object; refusing to overwrite.");
}

} // namespace
} // namespace velm::agent_config
