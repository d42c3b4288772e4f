/*
 * Checks the JavaScript text that the shell builds for its web page. Scripts that carry data are
 * taken apart again: the fixed code before and after is matched, and what lies between is parsed
 * as JSON and compared with the input. Hostile-looking quotes, newlines and closing script tags
 * must therefore survive as data. The constant bridge script is instead searched for the names
 * that the C++ side uses, so the two cannot drift apart unnoticed.
 */
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/body_handover.h"
#include "platform/shell/bridge_script.h"

namespace velm::shell {
namespace {

// The argument of __emit(...) in an event script, parsed back.
nlohmann::json emitted(const std::string& script)
{
    // The fixed head and the final two characters ");" are cut off, leaving the JSON argument.
    // EXPECT is used because ASSERT needs a function returning void, so after a mismatch the code
    // still goes on to parse.
    static constexpr std::string_view head = "window.__VELM__ && window.__VELM__.__emit(";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    return nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

TEST(EventScript, CarriesNameAndPayloadAsOneJsonValue)
{
    struct Case {
        std::string name;
        std::string payload;
    };
    // The name is plain text that must be escaped, whereas the payload is already JSON text. Both
    // include quotes and code that would end the call early if inserted raw.
    const Case cases[] = {
        {"reader://opened-files", R"({"files":[{"name":"a.velm","selectionId":"sel-1-1-00"}]})"},
        {"reader://open-error", R"({"code":"unsupported-file","name":"\");alert(1);//</script>"})"},
        {"quote\"and\\back\nslash');", "null"},
        {"reader://account", R"({"text":"\u2028 line 名"})"},
    };
    for (const auto& c : cases) {
        auto script = event_script(c.name, c.payload);
        ASSERT_TRUE(script.has_value()) << c.name;
        // A raw newline inside a JavaScript string literal is a syntax error, so the one in the
        // third name must arrive as an escape.
        EXPECT_EQ(script->find('\n'), std::string::npos) << "a raw newline reached the script";
        auto message = emitted(*script);
        EXPECT_EQ(message.at("event"), c.name);
        EXPECT_EQ(message.at("payload"), nlohmann::json::parse(c.payload));
    }
}

TEST(EventScript, RefusesAPayloadThatIsNotJson)
{
    // The payload must be one whole JSON value: the last sample starts with a valid object but has
    // code after it.
    for (std::string_view payload : {"", "{", "alert(1)", "{\"a\":1} ; alert(1)"})
        EXPECT_FALSE(event_script("reader://open-error", payload).has_value()) << payload;
}

TEST(BridgeScript, UsesTheNamesTheShellAnswers)
{
    auto script = bridge_script();
    // The quotes are part of the search, so a longer name that merely contains this one does not
    // count as a match.
    for (auto name : {watch_close_command, destroy_window_command, close_requested_event})
        EXPECT_NE(script.find("\"" + std::string(name) + "\""), std::string_view::npos) << name;
    EXPECT_NE(script.find("\"ipc://localhost/\""), std::string_view::npos);
}

TEST(BridgeScript, TakesHandedOverBodiesUnderTheExtensionsNames)
{
    auto script = bridge_script();
    EXPECT_NE(script.find(std::string(handover_function) + ": takeBody"), std::string_view::npos);
    std::string header(handover_header);
    // The script spells the header in lower case, so the constant is lowered before the search.
    // Taking unsigned char matters because tolower is undefined for negative values.
    std::ranges::transform(header, header.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(script.find("\"" + header + "\""), std::string_view::npos) << header;
}

TEST(BuildScript, CarriesTheOriginsAsOneJsonValue)
{
    // An origin is configuration, not code: quotes and a closing script in it stay inside the string.
    struct Case {
        std::string_view overseas;
        std::string_view domestic;
    };
    for (auto c : {Case{"https://account.example.com", "https://account.example.cn"},
             Case{"https://a.example\"); alert(1); (\"", "https://b.example</script>"}}) {
        auto script = build_script(c.overseas, c.domestic);
        static constexpr std::string_view head = "Object.defineProperty(window, \"__VELM_BUILD__\", { value: Object.freeze({ accountOrigins: Object.freeze(";
        static constexpr std::string_view tail = ") }), enumerable: false, configurable: false, writable: false });";
        // These two checks must stop the test on failure, since the slice below subtracts both
        // lengths and would wrap around on a shorter script.
        ASSERT_EQ(script.rfind(head, 0), 0u) << script;
        ASSERT_TRUE(script.ends_with(tail)) << script;
        auto origins = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
        // Comparing parsed values leaves key order and the choice of escapes free.
        EXPECT_EQ(origins, nlohmann::json({{"overseas", c.overseas}, {"domestic", c.domestic}}));
    }
}

TEST(TestMountScript, SetsOnlyAPlainModeWord)
{
    auto script = test_mount_script("enabled");
    ASSERT_TRUE(script.has_value());
    static constexpr std::string_view head = "window.__VELM_TEST__ = Object.freeze(";
    ASSERT_EQ(script->rfind(head, 0), 0u) << *script;
    ASSERT_TRUE(script->ends_with(");")) << *script;
    auto seams = nlohmann::json::parse(script->substr(head.size(), script->size() - head.size() - 2));
    EXPECT_EQ(seams, nlohmann::json({{"translationMode", "enabled"}}));
    EXPECT_TRUE(test_mount_script("llm-copy").has_value());
    // Accepted words here are lower-case letters and a hyphen, as in "llm-copy". Capitals, spaces,
    // punctuation, the empty word and the line separator U+2028 are refused, and so is a word of
    // 33 letters, though its characters are fine.
    const std::string_view refused_modes[] = {"", "Enabled", "on\"", "a;alert(1)", "x y", "\u2028", "abcdefghijklmnopqrstuvwxyzabcdefg"};
    for (std::string_view refused : refused_modes)
        EXPECT_FALSE(test_mount_script(refused).has_value()) << refused;
}

} // namespace
} // namespace velm::shell
