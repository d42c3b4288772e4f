/*
 * Runs the account's start-up restore against an in-memory store and fake services. A stored
 * record is read, its refresh token is traded for new tokens, the identity is compared with the
 * record, and the outcome is published as snapshots. That work happens on other threads, so tests
 * seed the store and set faults first, then start the state, wait for a snapshot, and only then
 * inspect the store and the call counts. The emitter holds a plain pointer to Events, which
 * therefore has to outlive any publishing.
 */
#include "account/account_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "account/account_flows.h"
#include "account/memory_store.h"
#include "account/stored_credential.h"
#include "fake_services.h"
#include "lib/ipc.h"
#include "lib/startup_account.h"

namespace velm::account {
namespace {

using namespace std::chrono_literals;
using Op = MemoryStore::Op;

// Rotates "refresh-1" into a session for user-1/sid-1 unless told to fail.
class RestoreServices : public test::NoServices {
public:
    // Mutable because the overridden service calls are const but still have to record what they
    // were given, possibly while the test thread is reading.
    mutable std::mutex mutex;
    mutable std::vector<std::string> refreshed;
    // A view, not a copy, so it must point at text that lasts, as the reason constants do.
    std::optional<std::string_view> refresh_fault;
    // The stored records name "sid-1"; any other value here makes the service answer for a
    // different session.
    std::string me_sid = "sid-1";

    // A frozen clock. The tokens below expire at 1,000,000, well after it, so a restored session
    // is still current.
    std::uint64_t now() const override { return 1000; }
    Outcome<Tokens> refresh(Region, std::string_view token) const override
    {
        std::lock_guard lock(mutex);
        // Recorded before the fault is looked at, so a refresh that fails is counted as well.
        refreshed.emplace_back(token);
        if (refresh_fault)
            return std::unexpected(Fault { *refresh_fault });
        return Tokens { "access-2", "refresh-2", 1'000'000 };
    }
    Outcome<Identity> me(Region, std::string_view access_token) const override
    {
        // Accepts only the token that refresh hands out, which proves that the identity is asked
        // for with the new token.
        if (access_token != "access-2")
            return std::unexpected(Fault { reason::revoked });
        return Identity { { "user-1", "Ada", "ada@example.com" }, me_sid };
    }
    std::vector<std::string> refresh_calls() const
    {
        std::lock_guard lock(mutex);
        return refreshed;
    }
};

// Collects every published snapshot in order, so that a test can both wait for one and look back
// over all of them.
struct Events {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Snapshot> seen;

    AccountState::Emitter emitter()
    {
        return [this](const Snapshot& snapshot) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(snapshot);
            }
            // The lock is released first, so a woken waiter does not immediately block on it.
            arrived.notify_all();
        };
    }
    // The first published snapshot that satisfies `done`.
    std::optional<Snapshot> wait_for(const std::function<bool(const Snapshot&)>& done)
    {
        std::unique_lock lock(mutex);
        std::optional<Snapshot> found;
        // The whole list is scanned on each wake-up, so a snapshot published before the wait began
        // is found too. The predicate runs with the mutex held and must not call back into this
        // object. After five seconds without a match the result is empty and the caller's
        // assertion fails.
        arrived.wait_for(lock, 5s, [&] {
            for (const auto& snapshot : seen)
                if (done(snapshot)) {
                    found = snapshot;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<Snapshot> all()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Builds the exact bytes of a stored record. The same helper makes both the seed and the expected
// content after rotation, so the comparison covers the full record and not just the token.
std::string record(Region region, std::string refresh_token)
{
    StoredCredential credential { region, "user-1", "sid-1", std::move(refresh_token) };
    return std::string(credential.encode().view());
}

// Holds the store and services through shared pointers, so the test can still set faults and read
// counters after the state has been given them.
struct Restore {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(true);
    std::shared_ptr<RestoreServices> services = std::make_shared<RestoreServices>();
    Events events;

    AccountState make(std::string enabled = "domestic,overseas")
    {
        AccountSetup setup;
        setup.enabled_regions = std::move(enabled);
        setup.store = store;
        setup.services = services;
        // Shorter than the five seconds the waits allow, so a store that runs into this limit
        // still reports in time.
        setup.vault_deadline = 2s;
        return AccountState::create(std::move(setup));
    }
    // Writes straight to the store, bypassing the account. A failed assertion here leaves only
    // this helper, not the calling test.
    void seed(std::string_view bytes) { ASSERT_TRUE(store->replace(SecretBytes(bytes).bytes())); }
};

TEST(Restore, StoredSessionComesBackAndItsTokenIsRotated)
{
    Restore f;
    f.seed(record(Region::domestic, "refresh-1"));
    auto state = f.make("overseas,domestic");

    auto first = state.initialize_with(f.events.emitter());
    // The call returns before the restore is done; the signed-in state arrives later as an event.
    EXPECT_EQ(first.phase, "anonymous");
    auto signed_in = f.events.wait_for([](const Snapshot& s) { return s.phase == "authenticated"; });
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->region, Region::domestic); // the record's region wins
    ASSERT_TRUE(signed_in->user);
    EXPECT_EQ(signed_in->user->id, "user-1");
    EXPECT_EQ(signed_in->user->email, "ada@example.com");
    EXPECT_EQ(signed_in->expires_at, 1'000'000);
    EXPECT_EQ(signed_in->error, std::nullopt);
    // The attempt itself is announced before its result.
    EXPECT_EQ(f.events.all().front().phase, "refreshing");
    // Exactly one refresh, and with the stored token: a second use of a spent token would end the
    // session.
    EXPECT_EQ(f.services->refresh_calls(), std::vector<std::string> { "refresh-1" });

    // The spent refresh token is replaced in the keychain, and no token ever
    // reaches a published snapshot.
    EXPECT_EQ(f.store->stored_record(), record(Region::domestic, "refresh-2"));
    for (const auto& snapshot : f.events.all()) {
        auto text = to_json(snapshot).dump();
        EXPECT_EQ(text.find("access-2"), std::string::npos);
        // The hyphen matters: it catches both the old and the new token, but not the phase name
        // "refreshing", which does appear.
        EXPECT_EQ(text.find("refresh-"), std::string::npos);
    }

    // A second set-up call does not read the keychain again.
    EXPECT_EQ(state.initialize_with(f.events.emitter()).phase, "authenticated");
    // Still the single read from the first start.
    EXPECT_EQ(f.store->calls(Op::Read), 1);
    state.dispose();
}

TEST(Restore, FailedRestoreShowsItsCodeAndDropsOnlyWhatCannotWorkAgain)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        // Makes the read fail while the record stays in place, so the test can tell an unreadable
        // store from an empty one.
        std::optional<StoreError> read_fault;
        std::optional<std::string_view> refresh_fault;
        std::string me_sid;
        std::string enabled;
        std::string_view error;
        // A record stays when the obstacle may pass (store unavailable, network down, region not
        // offered) and goes when the same record could never succeed (damaged, revoked, wrong
        // session).
        bool record_kept;
        // Zero means the restore stopped before any service was asked.
        std::size_t refreshes;
    };
    const std::string good = record(Region::overseas, "refresh-1");
    // In the case of someone else's session the refresh succeeds, so one call is counted, but the
    // identity then names "sid-other" where the record says "sid-1". The fresh tokens are not used
    // and the record is dropped. The region case stops earlier: the record is intact, but domestic
    // is not among the enabled regions, so it is kept for a set-up that offers it.
    const Case cases[] = {
        { "damaged record", std::string("{\"app_id\":\"velm-reader\"}"), std::nullopt, std::nullopt, "sid-1",
            "domestic,overseas", "reader.account.credential-store-invalid", false, 0 },
        { "keychain unavailable", good, StoreError::Unavailable, std::nullopt, "sid-1", "domestic,overseas",
            "reader.account.credential-store-unavailable", true, 0 },
        { "revoked session", good, std::nullopt, reason::revoked, "sid-1", "domestic,overseas",
            "reader.account.revoked", false, 1 },
        { "network down", good, std::nullopt, reason::network_temporary, "sid-1", "domestic,overseas",
            "reader.account.network-temporary", true, 1 },
        { "someone else's session", good, std::nullopt, std::nullopt, "sid-other", "domestic,overseas",
            "reader.account.identity-invalid", false, 1 },
        { "region no longer offered", record(Region::domestic, "refresh-1"), std::nullopt, std::nullopt, "sid-1",
            "overseas", "reader.account.configuration-required", true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restore f;
        if (c.stored)
            f.seed(*c.stored);
        if (c.read_fault)
            f.store->fail(Op::Read, *c.read_fault);
        f.services->refresh_fault = c.refresh_fault;
        f.services->me_sid = c.me_sid;
        auto state = f.make(c.enabled);
        state.initialize_with(f.events.emitter());

        auto failed = f.events.wait_for([](const Snapshot& s) { return s.error.has_value(); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->phase, "anonymous");
        EXPECT_EQ(failed->error, std::string(c.error));
        EXPECT_EQ(failed->user, std::nullopt);
        // The removal runs apart from the published error, so it has to finish before the store is
        // inspected.
        EXPECT_TRUE(state.wait_for_pending_forget());
        EXPECT_EQ(f.store->stored_record().has_value(), c.record_kept);
        EXPECT_EQ(f.services->refresh_calls().size(), c.refreshes);
        state.dispose(); // silences the state before `f.events` goes
    }
}

TEST(Restore, NothingStoredIsConfirmedSilently)
{
    Restore f;
    auto state = f.make();
    state.initialize_with(f.events.emitter());
    // Success publishes nothing here, so there is no event to wait for and the flag has to be
    // polled.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The guard from lock() is a temporary that ends with the condition, so the state is not
    // locked while this thread sleeps.
    while (!state.lock()->vault_empty_confirmed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(state.lock()->vault_empty_confirmed);
    EXPECT_TRUE(f.events.all().empty());
    EXPECT_EQ(state.snapshot().phase, "anonymous");
}

// A desktop without a keyring: every keychain call answers Unavailable, the
// way the keychain reports a Secret Service it cannot reach, while the
// account folder works. Nobody ever signed in.
TEST(Restore, AKeyringThatCannotBeReachedIsNeverShownAsAFailedRemoval)
{
    const std::string unavailable = "reader.account.credential-store-unavailable";
    Restore f;
    f.store->fail(Op::Read, StoreError::Unavailable);
    // Reads and removals both fail for the whole test, so the restore, the sign-in and the
    // sign-out all meet the same obstacle.
    f.store->fail(Op::Remove, StoreError::Unavailable);
    auto state = f.make();
    state.initialize_with(f.events.emitter());
    auto restored = f.events.wait_for([](const Snapshot& s) { return s.error.has_value(); });
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->error, unavailable);

    // Opening the account view starts a browser sign-in, which forgets first;
    // here it fails before any browser opens, and its failure forgets again.
    auto started = account_sign_in(state, SignInArgs { std::nullopt, "en", std::nullopt, std::nullopt });
    // The reply comes back in this phase at once; the failure follows as an event.
    EXPECT_EQ(started.phase, "authorizing");
    auto failed = f.events.wait_for([&](const Snapshot& s) {
        // The restore already published an anonymous snapshot with this same error. Requiring a
        // later revision keeps the wait from accepting that old one.
        return s.revision > started.revision && s.phase == "anonymous" && s.error == unavailable;
    });
    ASSERT_TRUE(failed) << "the failed sign-in did not report the unavailable store";
    EXPECT_FALSE(state.wait_for_pending_forget()); // the deletion could not run

    // Signing out (what a retry would do) cannot remove anything either; it
    // says so in the same words.
    auto signed_out = account_logout(state);
    EXPECT_EQ(signed_out.phase, "anonymous");
    EXPECT_EQ(signed_out.error, unavailable);
    // Its thread, which may end before or after the reply, leaves the same.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The sign-out's job may still be running after the reply, and could still change the error
    // that is checked next.
    while (state.lock()->job && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(state.lock()->job);
    EXPECT_EQ(state.snapshot().error, unavailable);

    // The forget intent still hides whatever the keyring might hold once it
    // answers again, and each forget did ask the keyring.
    EXPECT_TRUE(f.store->intent());
    // One request each from the start of the sign-in, its failure and the sign-out.
    EXPECT_GE(f.store->calls(Op::Remove), 3);
    for (const auto& snapshot : f.events.all())
        EXPECT_NE(snapshot.error, std::optional<std::string>("reader.account.credential-store-delete-failed"));
    state.dispose();
}

// Stands in for the page's event channel. It stores names and payloads under a lock, because they
// can arrive from another thread while the test waits.
class RecordingSink : public ipc::EventSink {
public:
    void emit(const std::string& name, const std::string& payload_json) override
    {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(name, payload_json);
        }
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(Restore, StartUpHooksDriveTheRealState)
{
    Restore f;
    // Not a record at all, so the restore is sure to end in an error event, and the test has
    // something to wait for.
    f.seed("garbage");
    auto state = f.make();
    auto sink = std::make_shared<RecordingSink>();
    // The hooks and the region reader below are built from the same account, so what one does
    // shows through the other and through the state itself.
    lib::AccountStateHooks hooks(state, sink);
    lib::AccountRegion region(state);

    EXPECT_TRUE(hooks.has_enabled_regions());
    EXPECT_EQ(region.active_region_str(), "domestic");
    hooks.initialize();
    {
        std::unique_lock lock(sink->mutex);
        // The predicate also covers an event that came in before the wait started. The inner scope
        // then frees the sink's lock before the hooks are used again.
        ASSERT_TRUE(sink->arrived.wait_for(lock, 5s, [&] { return !sink->events.empty(); }));
        EXPECT_EQ(sink->events.front().first, "reader://account");
        auto payload = nlohmann::json::parse(sink->events.front().second);
        // In the payload the error is an object with a code, while in the snapshot it is the bare
        // code.
        EXPECT_EQ(payload["error"]["code"], "reader.account.credential-store-invalid");
    }
    // Once the wait is over, nothing may be pending and the damaged record must be gone.
    hooks.wait_for_pending_forget();
    EXPECT_FALSE(hooks.has_pending_forget());
    EXPECT_FALSE(f.store->stored_record());

    hooks.dispose();
    EXPECT_EQ(state.snapshot().phase, "disposed");
    // Disposal also withdraws the regions, so nothing can be started on a state that has ended.
    EXPECT_FALSE(hooks.has_enabled_regions());
}

} // namespace
} // namespace velm::account
