/*
 * Checks how merge_codex_toml puts one server table into existing TOML text, and when it refuses
 * to. The tests reach it through merge(), which fixes the server name and asset path, and compare
 * whole texts, so a change to unrelated lines, blank lines or line endings shows up. They cover
 * appending, rewriting in place and refusals, then the scanner helpers for comments, keys and
 * escapes. The last test merges random files repeatedly and requires the text to stop changing.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_config/toml_merge.h"

namespace velm::agent_config {
namespace {

const std::vector<std::string> paths{"/docs/a.velm"};

// Holds only the lines a merge writes in both situations. "required = true" is left out because a
// merge adds it to a new table, while a rewritten table keeps just what it had.
const std::string new_table = "[mcp_servers.velm]\n"
                              "command = \"npx\"\n"
                              "args = [\n"
                              "  \"-y\",\n"
                              "  \"@tarsel/velm-mcp-server@0.9.0\",\n"
                              "  \"--asset\",\n"
                              "  \"/docs/a.velm\",\n"
                              "  \"--allow-read\"\n"
                              "]\n";

// merge_codex_toml takes the warnings by reference, so a local vector receives them when the
// caller does not ask for any.
Result<std::string> merge(std::optional<std::string_view> existing, std::vector<std::string>* warnings = nullptr)
{
    std::vector<std::string> local;
    return merge_codex_toml(existing, "velm", paths, warnings ? *warnings : local);
}

// Expects bare \n in the input; a pair already present would become \r\r\n.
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
    // The rules behind the cases: blank input is replaced, though a byte order mark stays in
    // front. Other text is kept byte for byte and set off by exactly one blank line, so a missing
    // final line break is added and an existing blank line is not doubled. In the mixed case the
    // added part uses CRLF while the first line keeps its bare \n. A header inside a ''' string is
    // text, not a table, so the new table is still appended.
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
        // The merge sees a view into `cases`, which outlives the call.
        auto merged = merge(input, &warnings);
        ASSERT_TRUE(merged) << input.value_or("<none>") << merged.error().message;
        EXPECT_EQ(*merged, expected) << input.value_or("<none>");
        // Nothing of the user's is replaced when appending, so there is nothing to warn about.
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(TomlMerge, RewritesTheTableInPlace)
{
    // The spaced and quoted header names the same table as [mcp_servers.velm]. The "]" in the
    // comment must not end the args array, or the real closing line would be left behind as stray
    // text.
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
    // The new header, command and args come first, then the kept lines in their old order. The
    // comment on the old header goes with that line, and the blank line and note before [other]
    // stay with [other].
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

    // Applying the same configuration twice must not pile up lines or move anything.
    auto again = merge(*merged);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *merged);
}

TEST(TomlMerge, QuotedHeaderAndFollowingTableGetASeparatingLine)
{
    auto merged = merge("[mcp_servers.\"velm\"]\ncommand = \"x\"\n[next]\n");
    ASSERT_TRUE(merged);
    // The blank line before [next] is added, as the input had none. No "required" line appears,
    // because the old table had none.
    EXPECT_EQ(*merged, new_table + "\n[next]\n");
}

TEST(TomlMerge, RefusesConflictsAndBrokenText)
{
    const std::string conflict =
        "Existing TOML config defines conflicting inline or dotted key for mcp_servers.velm; refusing to overwrite.";
    const std::string unterminated = "Existing TOML config contains unterminated strings, arrays, or inline tables.";
    // A lone [mcp_servers.velm.env] counts as a conflict even without its parent table. The stray
    // "]" shares the message for open arrays. In the """ case, TOML allows at most two quotes
    // right before the closing three, so a run of six leaves a string open.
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
    // Inline tables and subtables of another server are no conflict; only keys that reach
    // mcp_servers.velm are.
    EXPECT_TRUE(merge("[mcp_servers.other]\nenv = { A = 1 }\n[mcp_servers.other.env2]\nB = 2\n"));
}

TEST(TomlScanner, KeysAndComments)
{
    // A # inside the string is kept, and the escaped quote does not end the string. The space
    // before the real comment remains.
    EXPECT_EQ(strip_toml_line_comment("a = \"#x\\\"#\" # c"), "a = \"#x\\\"#\" ");
    // Dots split only outside quotes, so "b.c" stays one part, and the spaces around the dots are
    // dropped.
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

namespace velm::agent_config {
namespace {

// Random files built from TOML fragments: a merge either refuses the file or
// gives a text that merges again without refusal and settles: a comment left
// between kept lines and dropped "command" / "args" lines may move out of the
// table once, after which the text merges to itself.
TEST(TomlMerge, MergedTextIsAFixedPoint)
{
    // Several fragments open or close an array or a """ string on their own, so their random order
    // yields both valid files and ones the merge must refuse.
    const std::vector<std::string> fragments = {
        "[mcp_servers.velm]", "[mcp_servers.'velm'] # c", "[mcp_servers.other]", "[other]", "[[list]]",
        "command = \"x\"", "args = [", "  \"a\",", "]", "args = [\"a\", \"b\"]", "required = true", "# note", "",
        "   ", "env = { A = \"1\" }", "text = \"\"\"", "args = 1", "\"\"\"", "key = 'lit # not comment'",
        "mcp_servers.other.command = \"y\"",
    };
    // A fixed seed, so a failing round comes up again on the next run.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, and the % below would pick
        // just those, so they are dropped.
        return seed >> 8;
    };
    int merged_count = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Gives 0 to 11 lines; 0 makes an empty file, which must merge as well.
        auto lines = next() % 12;
        for (std::uint32_t i = 0; i < lines; ++i)
            text += fragments[next() % fragments.size()] + (next() % 5 == 0 ? "\r\n" : "\n");
        // Some files end without a line break. (A file ending in a bare
        // carriage return gains a CRLF pair from the first merge, which then
        // sets the style of the second; such files are left out here.)
        if (next() % 4 == 0)
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
        auto first = merge(text);
        // A refusal is a valid outcome for a random file. Only texts that were accepted have to
        // settle.
        if (!first)
            continue;
        ++merged_count;
        auto second = merge(*first);
        // The merge must never produce text that it would itself refuse, so from here on a refusal
        // is a failure.
        ASSERT_TRUE(second) << text << "\n--\n" << *first << second.error().message;
        auto third = merge(*second);
        ASSERT_TRUE(third);
        // Compares the third text with the second, not the second with the first, to leave room
        // for the one permitted comment move.
        ASSERT_EQ(*third, *second) << text;
    }
    // Without this floor the test would pass even if every random file were refused and nothing
    // had been compared.
    EXPECT_GT(merged_count, 200);
}

} // namespace
} // namespace velm::agent_config
