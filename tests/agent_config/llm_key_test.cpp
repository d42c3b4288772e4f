/*
 * Checks the commands that set, read and clear a stored key, using an in-memory store in place of
 * the system one. A command first checks the calling window, then the key where one is given, and
 * only then touches the store. The fake counts its calls, so tests can prove that a refused
 * request never got that far, and its flags make each operation fail so that the error codes can
 * be compared.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent_config/llm_key.h"

namespace velm::agent_config {
namespace {

using Json = nlohmann::json;

// An in-memory key item whose operations can be made to fail.
class FakeKeyStore final : public LlmKeyStore {
public:
    // No value means no item is stored, which the tests keep apart from a stored empty string.
    std::optional<std::string> item;
    bool fail_read = false;
    bool fail_write = false;
    bool fail_delete = false;
    // Raised before the failure flags are looked at, so failed attempts count as well.
    int calls = 0;

    LlmStoreResult<std::optional<std::string>> read_item() override
    {
        ++calls;
        if (fail_read)
            return std::unexpected(LlmStoreError::Unavailable);
        return item;
    }
    LlmStoreResult<void> write_item(std::string_view value) override
    {
        ++calls;
        if (fail_write)
            return std::unexpected(LlmStoreError::WriteFailed);
        item = std::string(value);
        return {};
    }
    LlmStoreResult<void> delete_item() override
    {
        ++calls;
        if (fail_delete)
            return std::unexpected(LlmStoreError::DeleteFailed);
        item.reset();
        return {};
    }
};

const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};

// The answer to set and clear says only whether a key is now stored; it never repeats the key,
// unlike the answer to get.
Json available(bool has)
{
    return Json{{"status", "available"}, {"hasKey", has}};
}

TEST(LlmKey, SetTrimsAndGetAnswersTheStoredKey)
{
    FakeKeyStore store;
    EXPECT_EQ(llm_key_get(main_window, store), Json({{"status", "available"}, {"hasKey", false}, {"key", ""}}));
    // The last three bytes are one wide space in UTF-8, so trimming is not limited to ASCII. The
    // spaces inside the key are kept.
    EXPECT_EQ(llm_key_set(main_window, store, "  sk inner space \xE3\x80\x80"), available(true));
    EXPECT_EQ(store.item, "sk inner space");
    EXPECT_EQ(llm_key_get(main_window, store),
              Json({{"status", "available"}, {"hasKey", true}, {"key", "sk inner space"}}));
    // 4096 bytes is the longest accepted key; the next length up is among the invalid ones below.
    EXPECT_EQ(llm_key_set(main_window, store, std::string(4096, 'k')), available(true));
    EXPECT_EQ(store.item->size(), 4096u);
}

TEST(LlmKey, BlankKeyDeletesAndClearIsIdempotent)
{
    for (std::string blank : {std::string(), std::string(" \t ")}) {
        FakeKeyStore store;
        store.item = "old";
        EXPECT_EQ(llm_key_set(main_window, store, blank), available(false));
        EXPECT_FALSE(store.item);
    }
    // Clearing when nothing is stored gives the same answer as clearing a real key, so callers
    // need not check first.
    FakeKeyStore empty;
    EXPECT_EQ(llm_key_clear(main_window, empty), available(false));
    EXPECT_EQ(llm_key_clear(main_window, empty), available(false));
}

TEST(LlmKey, InvalidKeysLeaveTheStoreUntouched)
{
    // The bytes C2 9F form one control character. The literal is split after them because the b
    // would otherwise be read as another hex digit.
    for (std::string bad : {std::string("a\tb"), std::string("a\nb"), std::string("a\xC2\x9F" "b"),
                            std::string(4097, 'k')}) {
        FakeKeyStore store;
        store.item = "old";
        EXPECT_EQ(llm_key_set(main_window, store, bad), llm_key_error("invalid-key"));
        EXPECT_EQ(store.item, "old");
        // Validation comes before any store access, so not even a read has happened.
        EXPECT_EQ(store.calls, 0);
    }
}

TEST(LlmKey, StoreFailuresBecomeTheirCodes)
{
    FakeKeyStore store;
    store.fail_read = store.fail_write = store.fail_delete = true;
    EXPECT_EQ(llm_key_get(main_window, store), Json({{"status", "error"}, {"code", "credential-store-unavailable"}}));
    EXPECT_EQ(llm_key_set(main_window, store, "key")["code"], "credential-store-write-failed");
    // A blank key takes the delete path, but its failure is reported as a failed write because the
    // caller asked to set. Only clear reports a failed delete.
    EXPECT_EQ(llm_key_set(main_window, store, " ")["code"], "credential-store-write-failed");
    EXPECT_EQ(llm_key_clear(main_window, store)["code"], "credential-store-delete-failed");
}

TEST(LlmKey, StoredValueOutsideTheRulesIsUnavailable)
{
    // Something else may have written the item, so it is checked again on reading. The inner
    // function tells an invalid value apart from a store failure, while the command reports both
    // as unavailable.
    for (std::string stored : {std::string(), std::string(4097, 'k'), std::string("\xFF\xFE")}) {
        FakeKeyStore store;
        store.item = stored;
        EXPECT_EQ(llm_key_get(main_window, store)["code"], "credential-store-unavailable");
        EXPECT_EQ(read_llm_key(store).error(), LlmStoreError::Invalid);
    }
}

TEST(LlmKey, OtherCallersAreDeniedWithoutTouchingTheStore)
{
    FakeKeyStore store;
    store.item = "secret";
    const Json denied{{"status", "denied"}};
    // The callers have, in turn, a wrong label, a wrong address and no address, so label and
    // address must both match.
    for (const shell::CallerWindow& caller :
         {shell::CallerWindow{"second", "velm-reader://localhost/index.html"},
          shell::CallerWindow{"main", "https://example.invalid/"}, shell::CallerWindow{"main", std::nullopt}}) {
        EXPECT_EQ(llm_key_get(caller, store), denied);
        EXPECT_EQ(llm_key_set(caller, store, "new"), denied);
        EXPECT_EQ(llm_key_clear(caller, store), denied);
    }
    EXPECT_EQ(store.calls, 0);
    EXPECT_EQ(store.item, "secret");
}

} // namespace
} // namespace velm::agent_config
