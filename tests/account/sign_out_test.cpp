/*
 * Runs sign-outs of AccountState against an in-memory store and a counting service. begin_logout
 * answers at once with an anonymous snapshot and a ticket for the local forget; the remote logout
 * and a second update with the outcome follow in the background. Events collects the updates, and
 * a gate in the store can hold the deletion, so that a test can cancel between the two steps. The
 * last test shows that a disposed state starts none of this.
 */
#include "account/account_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/memory_store.h"
#include "account/service_client.h"
#include "fake_services.h"

namespace velm::account {
namespace {

using namespace std::chrono_literals;
using Op = MemoryStore::Op;

// Only `logout` is expected; every other request fails as if unconfigured.
class LogoutServices : public test::NoServices {
public:
    // Mutable because logout is const. The mutex guards the fields logout writes, since it is
    // called from the sign-out's thread. Set fails before begin_logout, as the tests write it
    // without the lock.
    mutable std::mutex mutex;
    mutable int logouts = 0;
    mutable std::optional<std::string> last_session;
    bool fails = false;

    Outcome<void> logout(Region, const Credentials& credentials) const override
    {
        std::lock_guard lock(mutex);
        // Counted before the failure is returned, so a failing logout still shows as one call.
        ++logouts;
        last_session = credentials.identity.session_id;
        if (fails)
            return std::unexpected(Fault { reason::logout_failed });
        return {};
    }
};

// Collects the snapshots the state emits, from whichever thread emits them, and lets a test wait
// for a given number.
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
            // Notified after the lock is released, so the woken test can take the mutex straight
            // away.
            arrived.notify_all();
        };
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so updates that came before the wait still
        // count. After 5 s the result is false instead of a hang.
        return arrived.wait_for(lock, 5s, [&] { return seen.size() >= count; });
    }
};

struct SignOut {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<LogoutServices> services = std::make_shared<LogoutServices>();
    // make() reads store and services, so both must stay declared above state.
    AccountState state = make();
    Events events;

    AccountState make()
    {
        AccountSetup setup;
        setup.store = store;
        setup.services = services;
        setup.vault_deadline = 2s;
        return AccountState::create(std::move(setup));
    }

    // Puts the state directly into a signed-in condition, with no service call: a record and an
    // email in the store, and matching credentials under the state's lock.
    void sign_in()
    {
        EXPECT_TRUE(store->replace(std::vector<std::uint8_t> { 'r' }));
        EXPECT_TRUE(store->write_last_email("ada@example.com"));
        auto inner = state.lock();
        inner->phase = "authenticated";
        inner->credentials = Credentials { { "a", "r", 5 }, { { "u", std::nullopt, std::nullopt }, "sid-1" } };
        inner->last_email = "ada@example.com";
    }
};

TEST(SignOut, ReportsTheOutcomeAfterTheForget)
{
    struct Case {
        bool signed_in;
        std::optional<Op> store_fault;
        bool service_fails;
        std::optional<std::string> error;
        int logouts;
    };
    // The last case has nobody signed in: the forget still runs and gives a ticket, but no remote
    // logout is made.
    const Case cases[] = {
        { true, std::nullopt, false, std::nullopt, 1 },
        { true, std::nullopt, true, std::string("reader.account.logout-failed"), 1 },
        // A failed local forget outranks a failed remote sign-out.
        { true, Op::Remove, true, std::string("reader.account.credential-store-delete-failed"), 1 },
        { false, std::nullopt, false, std::nullopt, 0 },
    };
    for (const auto& c : cases) {
        SignOut f;
        if (c.signed_in)
            f.sign_in();
        if (c.store_fault)
            f.store->fail(*c.store_fault, StoreError::DeleteFailed);
        f.services->fails = c.service_fails;
        f.state.attach_emitter(f.events.emitter());
        auto [reply, ticket] = f.state.begin_logout();
        // The reply is already anonymous and free of errors, whatever the outcome will be;
        // failures only arrive with the second update.
        EXPECT_EQ(reply.phase, "anonymous");
        EXPECT_FALSE(reply.user);
        EXPECT_FALSE(reply.last_signed_in_email);
        EXPECT_FALSE(reply.error);
        ASSERT_TRUE(ticket);
        ASSERT_TRUE(f.events.wait_for(2));
        EXPECT_EQ(f.events.seen[1].error, c.error);
        EXPECT_GT(f.events.seen[1].revision, reply.revision);
        EXPECT_EQ(f.services->logouts, c.logouts);
        EXPECT_FALSE(f.store->stored_email());
        // The record survives exactly when the case makes its deletion fail. Without a sign-in
        // there is no fault and no record, so both sides are false.
        EXPECT_EQ(f.store->stored_record().has_value(), c.store_fault.has_value());
        // The record that could not be deleted stays hidden behind the intent.
        EXPECT_FALSE(f.state.vault().read().value());
    }
}

TEST(SignOut, ACancelRightAfterSkipsTheServiceAndTheLastUpdate)
{
    SignOut f;
    f.sign_in();
    Events late;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Parks the forget inside the deletion, before the remote logout is due. The gate must be in
    // place before begin_logout, and released within the 2 s vault deadline, or the ticket would
    // report a timeout.
    f.store->set_gate([gate](Op op) {
        if (op == Op::Remove)
            gate.wait();
    });
    f.state.attach_emitter(late.emitter());
    auto [reply, ticket] = f.state.begin_logout();
    auto cancelled = f.state.cancel();
    EXPECT_EQ(cancelled.error, std::string(cancelled_code));
    release.set_value();
    // The cancel does not stop the local forget: the deletion still finishes and the ticket
    // succeeds.
    EXPECT_TRUE(ticket->wait());
    // Give the sign-out thread the chance to misbehave before looking.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(f.services->logouts, 0);
    EXPECT_EQ(f.state.snapshot(), cancelled);
    std::lock_guard lock(late.mutex);
    // One update for the start of the sign-out and one for the cancel; a third would be the
    // outcome that has to be dropped.
    EXPECT_EQ(late.seen.size(), 2u);
}

// Once disposed, begin_logout returns the disposed snapshot unchanged and no ticket. The stored
// record stays, so neither call forgets it.
TEST(SignOut, AfterDisposeNothingHappens)
{
    SignOut f;
    f.sign_in();
    auto disposed = f.state.dispose();
    auto [reply, ticket] = f.state.begin_logout();
    EXPECT_FALSE(ticket);
    EXPECT_EQ(reply, disposed);
    EXPECT_TRUE(f.store->stored_record());
}

} // namespace
} // namespace velm::account
