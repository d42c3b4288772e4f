/*
 * Feeds literal texts to parse_strict_json and checks what comes back: an empty optional for
 * refused text, or a value whose parts can be inspected. The default mode refuses repeated keys at
 * every depth tried, while discard_object and keep_last accept them and differ in what they leave
 * behind. Number kinds and the nesting bound are checked as well.
 */
#include <gtest/gtest.h>

#include "file_io/strict_json.h"

namespace velm::file_io {
namespace {

using Json = nlohmann::json;

struct StrictCase {
    const char* what;
    const char* text;
    bool accepted;
};

TEST(StrictJson, RefusesDuplicateKeysAnywhereByDefault)
{
    const StrictCase cases[] = {
        {"plain object", R"({"a":1,"b":[1,2,{"c":null}]})", true},
        {"same key in sibling objects", R"([{"a":1},{"a":2}])", true},
        {"same key at two depths", R"({"a":{"a":1}})", true},
        {"top-level duplicate", R"({"a":1,"a":1})", false},
        {"nested duplicate", R"({"x":[{"k":true,"k":false}]})", false},
        {"duplicate after escapes decode", R"({"a":1,"\u0061":2})", false},
        {"trailing content", R"({"a":1} x)", false},
        {"two values", "1 2", false},
        {"comment", "/* c */ 1", false},
        {"trailing comma", "[1,]", false},
        {"invalid UTF-8 in a string", "[\"\xC3\x28\"]", false},
        {"empty text", "", false},
        {"white space around a scalar", " \n 7 \t", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_strict_json(c.text).has_value(), c.accepted) << c.what;
}

TEST(StrictJson, DiscardObjectSpoilsOnlyTheObjectWithTheRepeat)
{
    auto value = parse_strict_json(R"({"items":[{"id":1,"id":2},{"id":3,"inner":{"z":1,"z":2}}],"n":5})",
                                   DuplicateKeys::discard_object);
    ASSERT_TRUE(value);
    const auto& items = (*value)["items"];
    ASSERT_EQ(items.size(), 2u);
    // The spoilt object keeps its place in the array, which is why the size is still 2 and the
    // neighbour is still at index 1.
    EXPECT_TRUE(items[0].is_discarded());
    // The neighbour survives with its own spoilt member marked.
    EXPECT_EQ(items[1]["id"], 3);
    EXPECT_TRUE(items[1]["inner"].is_discarded());
    EXPECT_EQ((*value)["n"], 5);

    auto root = parse_strict_json(R"({"a":1,"a":2})", DuplicateKeys::discard_object);
    ASSERT_TRUE(root);
    // A repeat in the root gives an optional that is set but holds a discarded value, so a caller
    // in this mode has to check both.
    EXPECT_TRUE(root->is_discarded());
    // Syntax errors still refuse the text.
    EXPECT_FALSE(parse_strict_json(R"({"a":1,"a":2)", DuplicateKeys::discard_object));
}

TEST(StrictJson, KeepsNumberKindsAndBoundsNesting)
{
    // The first number is 2^64 - 1, which fits only an unsigned 64-bit integer. 1e3 is a whole
    // number, yet its exponent makes it a float.
    auto value = parse_strict_json(R"([18446744073709551615,-1,1.5,1e3])");
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)[0].is_number_unsigned());
    EXPECT_TRUE((*value)[1].is_number_integer());
    EXPECT_TRUE((*value)[2].is_number_float());
    EXPECT_TRUE((*value)[3].is_number_float());

    // Wraps a 1 in `depth` pairs: depth 2 with square brackets gives [[1]].
    auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
        EXPECT_TRUE(parse_strict_json(nested(max_json_nesting, open, close))) << open;
        EXPECT_FALSE(parse_strict_json(nested(max_json_nesting + 1, open, close))) << open;
        // Far past the bound (the size of a hostile download) is refused, not a crash.
        EXPECT_FALSE(parse_strict_json(nested(150'000, open, close), DuplicateKeys::keep_last)) << open;
    }
}

TEST(StrictJson, KeepLastTakesTheLaterOfTwoEqualKeys)
{
    auto value = parse_strict_json(R"({"a":1,"b":{"a":2,"a":3},"a":4})", DuplicateKeys::keep_last);
    ASSERT_TRUE(value);
    // The later value wins even with another member in between: 4 replaces 1, and inside b 3
    // replaces 2. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*value, (Json{{"a", 4}, {"b", {{"a", 3}}}}));
}

} // namespace
} // namespace velm::file_io
