// The page's tests read the agent configuration replies from the fixtures
// under tests/vectors/replies/agent_config/. These tests hold the fixtures to
// the replies the commands really give: same keys, same kinds of values.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_config/config_apply.h"
#include "agent_config/llm_key.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace velm::agent_config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Passes for the reader's own window. `stranger` further down differs from it in both fields and
// is expected to get the denied reply.
const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};
const std::vector<std::string> docs{"/docs/a.velm"};

// EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a value. A
// missing file therefore records its name first, and then the parse of the empty stream throws,
// which also fails the test.
Json fixture(const std::string& name)
{
    std::ifstream in(fs::path(VELM_SOURCE_DIR) / "tests/vectors/replies/agent_config" / name);
    EXPECT_TRUE(in) << name;
    return Json::parse(in);
}

// Describes where `actual` departs from `expected` in keys or value kinds
// (every integer kind counts as a number); empty when they agree.
std::string shape_difference(const Json& expected, const Json& actual, const std::string& at = "$")
{
    auto kind = [](const Json& value) {
        return value.is_number() ? std::string("number") : std::string(value.type_name());
    };
    // Past this return both sides have the same kind, so the branches below may index `actual` by
    // key or position without asking again. A null where a string is expected stops here and
    // counts as a difference.
    if (kind(expected) != kind(actual))
        return at + ": expected " + kind(expected) + ", got " + kind(actual) + "\n";
    std::string out;
    if (expected.is_object()) {
        for (const auto& [key, value] : expected.items()) {
            // The check has to come first: `actual` is const, and operator[] on a const object
            // must not be given an absent key.
            if (!actual.contains(key))
                out += at + "." + key + ": missing\n";
            else
                out += shape_difference(value, actual[key], at + "." + key);
        }
        // The second pass only looks for extra keys. Shared keys were compared above, so no
        // difference is reported twice.
        for (const auto& [key, value] : actual.items()) {
            if (!expected.contains(key))
                out += at + "." + key + ": not in the fixture\n";
        }
    } else if (expected.is_array() && !expected.empty()) {
        // The first fixture element stands for all of them: with [""] expected, ["z", 3] fails at
        // [1] and [] passes. An empty fixture array accepts any elements.
        for (std::size_t i = 0; i < actual.size(); ++i)
            out += shape_difference(expected.front(), actual[i], at + "[" + std::to_string(i) + "]");
    }
    return out;
}

class AgentConfigReplyFixtures : public ::testing::Test {
protected:
    test::TempDir m_home;
    // Must stay declared after m_home, whose path it takes. Members are destroyed in reverse
    // order, so it also goes before the directory object does.
    test::ScopedHome m_scoped_home{m_home.path().c_str()};
};

TEST_F(AgentConfigReplyFixtures, PreviewAndApplyOfAnExistingFile)
{
    fs::create_directories(m_home / ".cursor");
    // The file already holds another server, so the preview has a non-empty text to show as its
    // before side.
    test::write_file(m_home / ".cursor" / "mcp.json", "{\"mcpServers\": {\"other\": {\"command\": \"x\"}}}\n");
    auto preview = preview_local_agent_config(main_window, "cursor", docs, std::nullopt);
    EXPECT_EQ(shape_difference(fixture("preview-existing.json"), preview), "") << preview.dump(2);
    // ASSERT, since the lines below read into "data", which is only expected in an available
    // reply.
    ASSERT_EQ(preview["status"], "available");
    EXPECT_NE(preview["data"]["before_preview"], "");
    EXPECT_NE(preview["data"]["after_preview"], "");

    // The apply is handed the digest its own preview reported. With a made-up digest the same call
    // is expected to give the stale reply, as the refusal test shows.
    auto digest = preview["data"]["after_sha256"].get<std::string>();
    auto applied = apply_local_agent_config(main_window, "cursor", docs, digest, std::nullopt);
    EXPECT_EQ(shape_difference(fixture("apply-updated.json"), applied), "") << applied.dump(2);
    EXPECT_EQ(applied["data"]["backup_created"], true);
}

TEST_F(AgentConfigReplyFixtures, PreviewAndApplyOfANewFile)
{
    auto preview = preview_local_agent_config(main_window, "codex", docs, std::nullopt);
    EXPECT_EQ(shape_difference(fixture("preview-new.json"), preview), "") << preview.dump(2);
    ASSERT_EQ(preview["status"], "available");
    EXPECT_EQ(preview["data"]["existed"], false);

    auto digest = preview["data"]["after_sha256"].get<std::string>();
    auto applied = apply_local_agent_config(main_window, "codex", docs, digest, std::nullopt);
    EXPECT_EQ(shape_difference(fixture("apply-created.json"), applied), "") << applied.dump(2);
    // No file was there before, so there is nothing to back up and the path is null.
    EXPECT_TRUE(applied["data"]["backup_path"].is_null());
}

TEST_F(AgentConfigReplyFixtures, RefusalsAndDigestMismatch)
{
    const std::vector<std::string> relative{"relative.velm"};
    auto refused = preview_local_agent_config(main_window, "cursor", relative, std::nullopt);
    EXPECT_EQ(shape_difference(fixture("failed.json"), refused), "") << refused.dump(2);
    // shape_difference ignores values, so a wrong error code of the right kind would slip through
    // without this line.
    EXPECT_EQ(refused["error"]["code"], fixture("failed.json")["error"]["code"]);

    // Has the length of a SHA-256 in hex, so it is refused for not matching rather than for its
    // form.
    auto stale = apply_local_agent_config(main_window, "cursor", docs, std::string(64, 'a'), std::nullopt);
    EXPECT_EQ(shape_difference(fixture("apply-stale.json"), stale), "") << stale.dump(2);
    EXPECT_EQ(stale["error"]["code"], fixture("apply-stale.json")["error"]["code"]);

    const shell::CallerWindow stranger{"other", "https://example.com/"};
    auto denied = preview_local_agent_config(stranger, "cursor", docs, std::nullopt);
    EXPECT_EQ(denied, fixture("denied.json"));
}

// A key item that can be made unreachable, like a session without a keyring.
class MemoryKeyStore final : public LlmKeyStore {
public:
    // Empty means no key is stored, which read_item reports as a success and not as an error.
    std::optional<std::string> item;
    bool reachable = true;

    LlmStoreResult<std::optional<std::string>> read_item() override
    {
        if (!reachable)
            return std::unexpected(LlmStoreError::Unavailable);
        return item;
    }
    // A failed write leaves the earlier item in place.
    LlmStoreResult<void> write_item(std::string_view value) override
    {
        if (!reachable)
            return std::unexpected(LlmStoreError::WriteFailed);
        item = std::string(value);
        return {};
    }
    LlmStoreResult<void> delete_item() override
    {
        item.reset();
        return {};
    }
};

TEST(LlmKeyReplyFixtures, SetAndGetWithAndWithoutAKeyring)
{
    MemoryKeyStore store;
    auto set = llm_key_set(main_window, store, " sk-test-0001 ");
    EXPECT_EQ(set, fixture("llm-key-set.json"));
    auto got = llm_key_get(main_window, store);
    EXPECT_EQ(got, fixture("llm-key-get.json"));

    // Only the flag changes and `item` stays as it was, so the replies below come from the store
    // being out of reach, not from it being empty.
    store.reachable = false;
    EXPECT_EQ(llm_key_set(main_window, store, "sk-test-0002"), fixture("llm-key-set-failed.json"));
    EXPECT_EQ(llm_key_get(main_window, store), fixture("llm-key-get-unavailable.json"));
}

TEST(ShapeDifference, NamesMissingExtraAndRetypedKeys)
{
    // Hides the fixture() function inside this test; here the name is the expected JSON itself.
    const Json fixture = Json::parse(R"({"a": 1, "b": "x", "c": {"d": true}, "e": [""]})");
    EXPECT_EQ(shape_difference(fixture, Json::parse(R"({"a": 2, "b": "y", "c": {"d": false}, "e": []})")), "");
    EXPECT_EQ(shape_difference(fixture, Json::parse(R"({"a": 2, "b": "y", "c": {}, "e": ["z", 3]})")),
              "$.c.d: missing\n$.e[1]: expected string, got number\n");
    // Differences in the fixture's keys come before extra keys, so "$.a" is listed ahead of "$.f".
    EXPECT_EQ(shape_difference(fixture, Json::parse(R"({"a": "1", "b": "y", "c": {"d": true}, "e": [], "f": 0})")),
              "$.a: expected number, got string\n$.f: not in the fixture\n");
}

} // namespace
} // namespace velm::agent_config
