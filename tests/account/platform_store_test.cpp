/*
 * Exercises the parts of PlatformStore that live in files: the last email address, the forget
 * intent and the device hash. Each file test redirects HOME to a temporary or unusable place,
 * drives the store through its calls, and then plants or inspects files in the folder the store
 * derives from HOME. The intent affects the address, so the order of calls matters: setting it
 * removes the address file, and while it stands a planted address is not reported. The last tests
 * cover how the application state picks up the stored values and how a session write checks its
 * size.
 */
#include "account/platform_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "account/account_state.h"
#include "account/service_client.h"
#include "platform/http/fake_client.h"
#include "support/temp_dir.h"

namespace velm::account {
namespace {

namespace fs = std::filesystem;

// Points HOME somewhere for one test and puts the old value back.
class HomeOverride {
public:
    explicit HomeOverride(const char* value)
    {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may no longer be valid after setenv.
        if (const char* old = std::getenv("HOME"))
            m_old = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    // A variable that was absent before is removed again rather than left empty, since an empty
    // HOME and a missing one are different inputs.
    ~HomeOverride()
    {
        if (m_old)
            ::setenv("HOME", m_old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> m_old;
};

class PlatformStoreFiles : public ::testing::Test {
protected:
    // Member order matters: the directory must exist before HOME points at it, and destruction
    // runs in reverse, so HOME is restored before the directory goes.
    test::TempDir temp;
    HomeOverride home { temp.path().c_str() };
    // The number selects the folder ending in ".debug" below. Planted files reach the store only
    // while the two agree.
    PlatformStore store { 1 };
    fs::path folder = temp.path() / "Library/Application Support/VELM Reader/Account"
        / "private.velm.reader.account.refresh.debug";
};

TEST_F(PlatformStoreFiles, EmailRoundTripAndStrictReading)
{
    // A missing file is a success that holds no address; value() would throw if it were reported
    // as an error.
    EXPECT_FALSE(store.read_last_email().value());
    ASSERT_TRUE(store.write_last_email("  ada@example.com\n"));
    EXPECT_EQ(store.read_last_email().value(), std::string("ada@example.com"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // Content planted behind the store's back, paired with the error that reading it must give.
    struct Case {
        std::string content;
        StoreError error;
    };
    // The last entry is well formed but 317 + 4 = 321 bytes long, so its length is what gets it
    // refused.
    const Case cases[] = {
        { "ada @example.com", StoreError::Invalid },
        { "ada.example.com", StoreError::Invalid },
        { std::string(317, 'a') + "@b.c", StoreError::Invalid },
    };
    for (const auto& c : cases) {
        test::write_file(folder / "last-email.txt", c.content);
        EXPECT_EQ(store.read_last_email().error(), c.error) << c.content;
    }
    EXPECT_EQ(store.write_last_email("no-at-sign").error(), StoreError::Invalid);
    // The second call finds no file and still succeeds, so deletion can be repeated freely.
    EXPECT_TRUE(store.delete_last_email());
    EXPECT_TRUE(store.delete_last_email());
    EXPECT_FALSE(store.read_last_email().value());
}

TEST_F(PlatformStoreFiles, ForgetIntentHidesAndDropsTheEmail)
{
    ASSERT_TRUE(store.write_last_email("ada@example.com"));
    EXPECT_FALSE(store.forget_intent().value());
    ASSERT_TRUE(store.set_forget_intent(true));
    EXPECT_TRUE(store.forget_intent().value());
    EXPECT_FALSE(fs::exists(folder / "last-email.txt"));

    // Even an address written while the intent stands stays hidden.
    test::write_file(folder / "last-email.txt", "ada@example.com");
    EXPECT_FALSE(store.read_last_email().value());
    // Lifting the intent deletes nothing, so the planted address becomes readable again.
    ASSERT_TRUE(store.set_forget_intent(false));
    EXPECT_FALSE(store.forget_intent().value());
    EXPECT_EQ(store.read_last_email().value(), std::string("ada@example.com"));

    // Near misses of the marker: no line end, a CRLF line end and a wrong word. Each is an error,
    // not a "no", so a damaged marker cannot quietly bring the address back.
    for (std::string_view bad : { "forget", "forget\r\n", "forgot\n" }) {
        test::write_file(folder / "forget.intent", bad);
        EXPECT_EQ(store.forget_intent().error(), StoreError::ForgetFailed) << bad;
    }
}

TEST_F(PlatformStoreFiles, DeviceHashIsKeptAndBadOnesReplaced)
{
    auto first = store.read_or_create_did_hash().value();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(store.read_or_create_did_hash().value(), first);
    // The first value has the right length but capital letters, the second is one character short.
    // The replacement must be saved as well, which the repeated call shows.
    for (std::string bad : { std::string(64, 'A'), std::string(63, 'a') }) {
        test::write_file(folder / "device.did", bad + "\n");
        auto fresh = store.read_or_create_did_hash().value();
        EXPECT_NE(fresh, bad);
        EXPECT_EQ(store.read_or_create_did_hash().value(), fresh);
    }
}

TEST_F(PlatformStoreFiles, ALinkInTheFolderPathIsRefused)
{
    fs::path real = temp.path() / "elsewhere";
    fs::create_directories(real);
    fs::create_directories(folder.parent_path().parent_path());
    // The link stands in for the parent of the store's folder, so the check has to cover the path
    // above the last component too.
    fs::create_directory_symlink(real, folder.parent_path());
    EXPECT_EQ(store.forget_intent().error(), StoreError::ForgetFailed);
    EXPECT_EQ(store.write_last_email("ada@example.com").error(), StoreError::WriteFailed);
    EXPECT_EQ(store.delete_last_email().error(), StoreError::DeleteFailed);
    EXPECT_EQ(store.set_forget_intent(true).error(), StoreError::ForgetFailed);
    // Neither readable nor keepable: a new value every time.
    EXPECT_NE(store.read_or_create_did_hash().value(), store.read_or_create_did_hash().value());
    // The refused writes left nothing behind at the link's target.
    EXPECT_TRUE(fs::is_empty(real));
}

TEST(PlatformStore, TheApplicationStateReadsTheLastAddressOfModeZero)
{
    test::TempDir temp;
    HomeOverride home(temp.path().c_str());
    // Different addresses under the two modes make it visible which one the application state
    // read.
    ASSERT_TRUE(PlatformStore(0).write_last_email("ada@example.com"));
    ASSERT_TRUE(PlatformStore(1).write_last_email("other@example.com"));

    auto state = AccountState::from_env(std::make_shared<HttpServices>(std::make_shared<http::FakeClient>()));
    auto snapshot = state.snapshot();
    EXPECT_EQ(snapshot.last_signed_in_email, std::string("ada@example.com"));
    EXPECT_TRUE(snapshot.regions[0].configured);
    EXPECT_TRUE(state.vault().has_workers());
    EXPECT_EQ(state.vault().did_hash()->size(), 64u);

    // Without a service client the address is not even read.
    auto offline = AccountState::from_env(nullptr).snapshot();
    EXPECT_FALSE(offline.last_signed_in_email);
    EXPECT_FALSE(offline.regions[0].configured);
}

TEST(PlatformStore, UnusableHomeFailsEveryFileOperation)
{
    // Missing, empty and relative. The override lives for one round, so the original HOME is back
    // before the next value is set.
    for (const char* value : { static_cast<const char*>(nullptr), "", "relative/home" }) {
        HomeOverride home(value);
        PlatformStore store(1);
        EXPECT_EQ(store.forget_intent().error(), StoreError::ForgetFailed);
        EXPECT_EQ(store.set_forget_intent(true).error(), StoreError::ForgetFailed);
        // Whether an address may be shown depends on the intent, so a failure there is what this
        // call reports.
        EXPECT_EQ(store.read_last_email().error(), StoreError::ForgetFailed);
        // Unlike with a linked folder, where a fresh value is still handed out, this call fails
        // outright.
        EXPECT_EQ(store.read_or_create_did_hash().error(), StoreError::ForgetFailed);
        EXPECT_EQ(store.write_last_email("ada@example.com").error(), StoreError::WriteFailed);
        EXPECT_EQ(store.delete_last_email().error(), StoreError::DeleteFailed);
    }
}

TEST(PlatformStore, KeyringWriteRefusesBadSizesBeforeAsking)
{
    PlatformStore store(1);
    std::vector<std::uint8_t> empty;
    // One byte above the limit, the smallest size that must be refused.
    std::vector<std::uint8_t> too_big(max_session_bytes + 1, 'x');
    EXPECT_EQ(store.replace(empty).error(), StoreError::Invalid);
    EXPECT_EQ(store.replace(too_big).error(), StoreError::Invalid);
}

} // namespace
} // namespace velm::account
