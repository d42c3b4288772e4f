#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_config/toml_merge.h"

namespace velm::agent_config {
namespace {

const std::vector<std::string> paths{"/docs/a.velm"};

const std::string new_table = "[mcp_servers.velm]\n"
                              "command = \"npx\"\n"
                              "args = [\n"
                              "  \"-y\",\n"
                              "  \"@tarsel/velm-mcp-server@0.9.0\",\n"
                              "  \"--asset\",\n"
                              "  \"/docs/a.velm\",\n"
                              "  \"--allow-read\"\n"
                              "]\n";

Result<std::string> merge(std::optional<std::string_view> existing, std::vector<std::string>* warnings = nullptr)
{
    std::vector<std::string> local;
    return merge_codex_toml(existing, "velm", paths, warnings ? *warnings : local);
}

std::string crlf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(TomlMerge, AppendsANewTable)
{
    const std::string appended = new_table + "required = true\n";
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, appended},
        {"\n  \n", appended},
        {"\xEF\xBB\xBF\n\n", "\xEF\xBB\xBF" + appended},
        {"model = \"o3\"", "model = \"o3\"\n\n" + appended},
        {"model = \"o3\"\n", "model = \"o3\"\n\n" + appended},
        {"model = \"o3\"\n\n", "model = \"o3\"\n\n" + appended},
        {"# keep\nmodel = 1 # here\n", "# keep\nmodel = 1 # here\n\n" + appended},
        {"a = 1\r\nb = 2\r\n", "a = 1\r\nb = 2\r\n\r\n" + crlf(appended)},
        {"a = 1\nb = 2\r\n", "a = 1\nb = 2\r\n\r\n" + crlf(appended)},
        {"[mcp_servers.other]\ncommand = \"x\"\n", "[mcp_servers.other]\ncommand = \"x\"\n\n" + appended},
        {"s = '''\n[mcp_servers.velm]\nx = 1\n'''\n", "s = '''\n[mcp_servers.velm]\nx = 1\n'''\n\n" + appended},
    };
    for (const auto& [input, expected] : cases) {
        std::vector<std::string> warnings;
        auto merged = merge(input, &warnings);
        ASSERT_TRUE(merged) << input.value_or("<none>") << merged.error().message;
        EXPECT_EQ(*merged, expected) << input.value_or("<none>");
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(TomlMerge, RewritesTheTableInPlace)
{
    const std::string existing = "top = 1\n"
                                 "[mcp_servers . 'velm'] # old comment\n"
                                 "command = \"old\"\n"
                                 "required = true\n"
                                 "args = [\n"
                                 "  \"old\",\n"
                                 "  \"--x\" # ] not closing\n"
                                 "]\n"
                                 "# inner note\n"
                                 "env = { A = \"1\" }\n"
                                 "\n"
                                 "# about the next table\n"
                                 "[other]\n"
                                 "k = 2\n";
    std::vector<std::string> warnings;
    auto merged = merge(existing, &warnings);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(*merged, "top = 1\n" + new_table +
                           "required = true\n"
                           "# inner note\n"
                           "env = { A = \"1\" }\n"
                           "\n"
                           "# about the next table\n"
                           "[other]\n"
                           "k = 2\n");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Existing [mcp_servers.velm] section will be updated; a .bak backup will be created."}));

    auto again = merge(*merged);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *merged);
}

TEST(TomlMerge, QuotedHeaderAndFollowingTableGetASeparatingLine)
{
    auto merged = merge("[mcp_servers.\"velm\"]\ncommand = \"x\"\n[next]\n");
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, new_table + "\n[next]\n");
}

TEST(TomlMerge, RefusesConflictsAndBrokenText)
{
    const std::string conflict =
        "Existing TOML config defines conflicting inline or dotted key for mcp_servers.velm; refusing to overwrite.";
    const std::string unterminated = "Existing TOML config contains unterminated strings, arrays, or inline tables.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mcp_servers = { other = { command = \"x\" } }\n", conflict},
        {"mcp_servers.velm.command = \"x\"\n", conflict},
        {"[mcp_servers]\nvelm = { command = \"x\" }\n", conflict},
        {"[mcp_servers.velm.env]\nA = \"1\"\n", conflict},
        {"[mcp_servers.velm]\n[mcp_servers.velm]\n",
         "Existing TOML config defines duplicate [mcp_servers.velm] tables."},
        {"[[mcp_servers.velm]]\ncommand = \"x\"\n",
         "Existing TOML config defines array-of-tables [[mcp_servers.velm]]; refusing to overwrite."},
        {"a = \"open\n", unterminated},
        {"a = [\n1,\n", unterminated},
        {"a = 1 ]\n", unterminated},
        {"a = \"\"\"\ntext\"\"\"\"\"\"\n", unterminated},
        // The conflict on the first line wins over the broken text after it.
        {"mcp_servers.velm = 1\na = [\n", conflict},
    };
    for (const auto& [text, message] : cases) {
        auto result = merge(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().code, "agent_config.malformed_config");
        EXPECT_EQ(result.error().message, message) << text;
    }
    EXPECT_TRUE(merge("[mcp_servers.other]\nenv = { A = 1 }\n[mcp_servers.other.env2]\nB = 2\n"));
}

TEST(TomlScanner, KeysAndComments)
{
    EXPECT_EQ(strip_toml_line_comment("a = \"#x\\\"#\" # c"), "a = \"#x\\\"#\" ");
    EXPECT_EQ(*extract_toml_assignment_key(" a . \"b.c\" . 'd' = 1"),
              (std::vector<std::string>{"a", "b.c", "d"}));
    EXPECT_EQ(*split_toml_dotted_key("\"\\u0041\\n\""), (std::vector<std::string>{"A\n"}));
    EXPECT_FALSE(extract_toml_assignment_key("no assignment"));
    EXPECT_FALSE(split_toml_dotted_key("a..b"));
    EXPECT_FALSE(split_toml_dotted_key("a b"));
    EXPECT_FALSE(split_toml_dotted_key("\"open"));
    EXPECT_EQ(escape_toml_string("a\\b\"c\td\ne\rf"), "a\\\\b\\\"c\\td\\ne\\rf");
}

} // namespace
} // namespace velm::agent_config
