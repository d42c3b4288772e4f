/*
 * Pins the rules that credential stores share, using pure helpers and the in-memory store so that
 * no system keyring is involved. Error codes, email cleaning and secret bytes are tested alone
 * first; the store test then runs one object through a fixed sequence, where later expectations
 * depend on earlier calls.
 */
#include "account/credential_store.h"

#include <gtest/gtest.h>

#include "account/memory_store.h"

namespace velm::account {
namespace {

TEST(CredentialStore, ErrorCodes)
{
    const std::pair<StoreError, std::string_view> table[] = {
        { StoreError::Unavailable, "reader.account.credential-store-unavailable" },
        { StoreError::Invalid, "reader.account.credential-store-invalid" },
        { StoreError::WriteFailed, "reader.account.credential-store-write-failed" },
        { StoreError::DeleteFailed, "reader.account.credential-store-delete-failed" },
        { StoreError::Timeout, "reader.account.credential-store-timeout" },
        { StoreError::ForgetFailed, "reader.account.credential-store-forget-failed" },
    };
    for (auto [error, code] : table)
        EXPECT_EQ(store_error_code(error), code);
}

TEST(CredentialStore, StoredEmailRule)
{
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Outer whitespace is trimmed, including the no-break space U+00A0 and the ideographic space
    // U+3000, but whitespace or control characters inside refuse the address. The last two cases
    // sit on the length limit: 316 + 4 = 320 bytes is kept and 317 + 4 = 321 is not.
    const Case cases[] = {
        { "  ada@example.com \n", std::string("ada@example.com") },
        { "\u00a0ada@example.com\u3000", std::string("ada@example.com") },
        { "ada @example.com", std::nullopt },
        { "ada.example.com", std::nullopt },
        { "ada@exa\x01mple.com", std::nullopt },
        { "ada@exa\u0085mple.com", std::nullopt },
        { "ada@\xff.com", std::nullopt },
        { "   ", std::nullopt },
        { std::string(317, 'a') + "@b.c", std::nullopt },
        { std::string(316, 'a') + "@b.c", std::string(316, 'a') + "@b.c" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_stored_email(c.text), c.expected) << c.text;
}

TEST(CredentialStore, SecretBytesWipesOnWipeAndMove)
{
    SecretBytes secret(std::string_view("refresh-token"));
    SecretBytes moved(std::move(secret));
    // The standard leaves most moved-from objects unspecified, but this type promises an empty
    // source, so no second copy of the secret lingers.
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.view(), "refresh-token");
    // A copy owns its own bytes, so wiping the source afterwards must leave it readable.
    SecretBytes copy = moved;
    moved.wipe();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(copy.view(), "refresh-token");
}

TEST(MemoryStore, KeepsTheStoreRules)
{
    MemoryStore store;
    std::vector<std::uint8_t> empty;
    std::vector<std::uint8_t> too_big(max_session_bytes + 1, 'x');
    std::vector<std::uint8_t> largest(max_session_bytes, 'x');
    EXPECT_EQ(store.replace(empty).error(), StoreError::Invalid);
    EXPECT_EQ(store.replace(too_big).error(), StoreError::Invalid);
    EXPECT_FALSE(store.stored_record());
    EXPECT_TRUE(store.replace(largest));
    EXPECT_TRUE(store.remove());
    // Removing from an already empty store also succeeds, so callers can repeat a sign-out.
    EXPECT_TRUE(store.remove());

    ASSERT_TRUE(store.write_last_email(" ada@example.com "));
    EXPECT_EQ(store.read_last_email().value(), std::string("ada@example.com"));
    ASSERT_TRUE(store.set_forget_intent(true));
    EXPECT_FALSE(store.read_last_email().value());
    // Setting the intent deletes the remembered address rather than hiding it, so clearing the
    // intent does not bring it back.
    ASSERT_TRUE(store.set_forget_intent(false));
    EXPECT_FALSE(store.read_last_email().value());

    auto did = store.read_or_create_did_hash().value();
    // 64 lowercase hex digits stand for 32 bytes. The second read must return the same value, as
    // it is created once and then kept.
    EXPECT_EQ(did.size(), 64u);
    EXPECT_EQ(did.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(store.read_or_create_did_hash().value(), did);

    store.fail(MemoryStore::Op::Remove, StoreError::DeleteFailed);
    EXPECT_EQ(store.remove().error(), StoreError::DeleteFailed);
    store.clear_failure(MemoryStore::Op::Remove);
    EXPECT_TRUE(store.remove());
    // Failed calls are counted too: two removals at the start, the forced failure, and the one
    // after it was cleared.
    EXPECT_EQ(store.calls(MemoryStore::Op::Remove), 4);
}

} // namespace
} // namespace velm::account
