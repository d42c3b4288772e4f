/*
 * Exercises saving and forgetting a credential, from the queue up to the account state. Vault runs
 * store operations on a worker and hands out tickets that callers wait on with a deadline;
 * AccountState builds persist and forget on top, and reports their failures. MemoryStore supplies
 * injected errors and call counts, and Gate freezes the worker inside one operation so that races
 * happen in a fixed order. A gated test must first see the operation reached, then act, then open
 * the gate.
 */
#include "account/vault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "account/account_state.h"
#include "account/memory_store.h"
#include "account/stored_credential.h"

namespace velm::account {
namespace {

using namespace std::chrono_literals;
using Op = MemoryStore::Op;

// Holds every call of one operation until `open` is called.
struct Gate {
    // open() may be called once only, as a second set_value throws. If a test ends early,
    // destroying the promise also makes the future ready, so a held worker is let go.
    std::promise<void> opened;
    std::shared_future<void> wait { opened.get_future().share() };
    std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);

    // The hook owns what it uses: a worker may still be leaving it after the
    // test's gate is gone.
    std::function<void(Op)> on(Op held)
    {
        return [wait = wait, reached = reached, held](Op op) {
            if (op != held)
                return;
            *reached = true;
            // After open() the future stays ready, so later calls of the held operation pass
            // straight through.
            wait.wait();
        };
    }
    void open() { opened.set_value(); }
    // Polls without a time limit, so call it only once the held operation is sure to run.
    void until_reached()
    {
        while (!*reached)
            std::this_thread::sleep_for(1ms);
    }
};

struct Fixture {
    // The store must stay declared before state, whose initialiser takes it.
    std::shared_ptr<MemoryStore> store;
    AccountState state;

    explicit Fixture(std::chrono::milliseconds deadline = 2s, bool persistent = true)
        : store(std::make_shared<MemoryStore>(persistent))
        , state(make(store, deadline))
    {
    }

    static AccountState make(std::shared_ptr<MemoryStore> store, std::chrono::milliseconds deadline)
    {
        AccountSetup setup;
        setup.store = std::move(store);
        setup.vault_deadline = deadline;
        setup.vault_retry_pause = 5ms;
        return AccountState::create(std::move(setup));
    }

    // Starts a job under the state's lock and dereferences the result, so the state must be able
    // to start one, which it cannot after dispose.
    AccountJob start(JobKind kind)
    {
        auto inner = state.lock();
        return *AccountState::start(*inner, kind, Language::zh);
    }
};

const Tokens tokens { "access-1", "refresh-1", 1'900'000'000'000 };
// The blanks around the email are deliberate: the tests expect it to be stored and remembered
// trimmed.
const Identity identity { { "user-1", std::nullopt, std::string(" ada@example.com ") }, "sid-1" };

TEST(Vault, WriteIsRetriedOnceOnlyForTransientFailures)
{
    struct Case {
        StoreError first;
        int failures;
        bool succeeds;
        int calls;
    };
    const Case cases[] = {
        { StoreError::WriteFailed, 1, true, 2 },
        { StoreError::Unavailable, 1, true, 2 },
        { StoreError::WriteFailed, 2, false, 2 },
        { StoreError::Invalid, 1, false, 1 },
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<MemoryStore>();
        std::atomic<int> seen { 0 };
        // The hook sets or clears the fault as each write begins. With one failure, the first call
        // sees 0 < 1 and fails, the second sees 1 < 1 and passes, giving two calls. With two
        // failures both attempts fail and there is no third. Invalid is not retried, so it stops
        // after one call.
        store->set_gate([&, c](Op op) {
            if (op != Op::Replace)
                return;
            if (seen++ < c.failures)
                store->fail(Op::Replace, c.first);
            else
                store->clear_failure(Op::Replace);
        });
        Vault vault(store, 2s, 5ms);
        auto result = vault.enqueue(SecretBytes(std::string_view("record"))) ->wait();
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(result.error(), c.first);
        }
        EXPECT_EQ(store->calls(Op::Replace), c.calls);
        EXPECT_EQ(store->stored_record().has_value(), c.succeeds);
    }
}

TEST(Vault, ReadBehindAForgetIntentSkipsTheKeychain)
{
    auto store = std::make_shared<MemoryStore>();
    Vault vault(store, 2s);
    ASSERT_TRUE(vault.enqueue(SecretBytes(std::string_view("record")))->wait());
    EXPECT_EQ(vault.read().value()->view(), "record");
    EXPECT_EQ(store->calls(Op::Read), 1);
    // The intent is only queued, not awaited: the read's check waits behind it.
    vault.intent(true);
    EXPECT_FALSE(vault.read().value());
    // The count is still 1: the record is in the store, but the intent hides it without the store
    // being read.
    EXPECT_EQ(store->calls(Op::Read), 1);
    store->fail(Op::ForgetIntent, StoreError::ForgetFailed);
    // When the intent cannot be checked, the read gives that error instead of going on to a record
    // that may be meant to be forgotten.
    EXPECT_EQ(vault.read().error(), StoreError::ForgetFailed);
}

TEST(Vault, ForgetReportsTheIntentErrorBeforeTheDeletionError)
{
    struct Case {
        std::optional<StoreError> intent;
        std::optional<StoreError> deletion;
        std::optional<StoreError> expected;
    };
    // With both steps failing, the intent's error is the one reported.
    const Case cases[] = {
        { std::nullopt, std::nullopt, std::nullopt },
        { std::nullopt, StoreError::DeleteFailed, StoreError::DeleteFailed },
        { StoreError::ForgetFailed, StoreError::DeleteFailed, StoreError::ForgetFailed },
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<MemoryStore>();
        Vault vault(store, 2s);
        ASSERT_TRUE(vault.enqueue(SecretBytes(std::string_view("record")))->wait());
        if (c.intent)
            store->fail(Op::SetForgetIntent, *c.intent);
        if (c.deletion)
            store->fail(Op::Remove, *c.deletion);
        auto result = vault.forget()->wait();
        if (c.expected) {
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            EXPECT_TRUE(result);
        }
        // The deletion runs even when the intent could not be written.
        EXPECT_EQ(store->calls(Op::Remove), 1);
    }
}

// The first result recorded is final. Nobody finishes this ticket within 20 ms, so waiting records
// Timeout, and the success that comes later is ignored.
TEST(Vault, TicketRecordsTimeoutWhenItsDeadlinePasses)
{
    auto ticket = VaultTicket::with_timeout(20ms);
    EXPECT_TRUE(ticket->pending());
    EXPECT_EQ(ticket->wait().error(), StoreError::Timeout);
    ticket->finish({});
    EXPECT_EQ(ticket->result()->error(), StoreError::Timeout);
    EXPECT_FALSE(ticket->pending());
}

TEST(StoredCredential, RoundTripAndStrictDecoding)
{
    StoredCredential record { Region::domestic, "user-1", "sid-1", "refresh-1" };
    SecretBytes bytes = record.encode();
    // The encoding is fixed text, including the order of its keys and the region spelled
    // "domestic" rather than "cn".
    std::string expected = std::string(R"({"app_id":"velm-reader","region":"domestic","issuer":")")
        + std::string(account_origin(Region::domestic)) + R"(","user_id":"user-1","sid":"sid-1","refresh_token":"refresh-1"})";
    EXPECT_EQ(bytes.view(), expected);
    auto decoded = StoredCredential::decode(bytes.bytes());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->region, Region::domestic);
    EXPECT_EQ(decoded->refresh_token, "refresh-1");

    // Swaps the first occurrence of a fragment in the good record. The fragment must be present,
    // or replace throws out_of_range.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = expected;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Changing only the region leaves the domestic issuer behind, so the two disagree. A repeated
    // key, an extra key and text after the closing brace are refused, as are a sid that is
    // missing, empty, numeric or contains a space.
    const std::string bad[] = {
        with("velm-reader", "other"),
        with(R"("region":"domestic")", R"("region":"overseas")"),
        with(R"("sid":"sid-1")", R"("sid":"sid 1")"),
        with(R"("sid":"sid-1")", R"("sid":"")"),
        with(R"("sid":"sid-1")", R"("sid":1)"),
        with(R"(,"sid":"sid-1")", ""),
        with(R"("sid":"sid-1")", R"("sid":"sid-1","sid":"sid-1")"),
        with(R"("sid":"sid-1")", R"("sid":"sid-1","extra":"x")"),
        with(R"("user_id":"user-1")", R"("user_id":")" + std::string(257, 'u') + "\""),
        expected + "x",
        "",
    };
    for (const auto& text : bad) {
        // The span only borrows the bytes, so text must outlive the decode call.
        std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(StoredCredential::decode(span).error(), "reader.account.credential-store-invalid") << text;
    }
}

TEST(Persist, WritesTheRecordClearsTheIntentAndRemembersTheEmail)
{
    Fixture f;
    // Starts with the forget intent set, as an earlier forget would leave it. Saving has to clear
    // it, or the read below would find the new record hidden.
    ASSERT_TRUE(f.store->set_forget_intent(true));
    auto job = f.start(JobKind::PasswordSignIn);
    auto outcome = f.state.persist(job, tokens, identity, false);
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(outcome.notice);
    EXPECT_FALSE(f.store->intent());
    EXPECT_EQ(f.store->stored_email(), std::string("ada@example.com"));
    auto read = f.state.vault().read();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(StoredCredential::decode((*read)->bytes())->refresh_token, "refresh-1");
    auto inner = f.state.lock();
    EXPECT_TRUE(inner->vault_occupied);
    EXPECT_EQ(inner->last_email, std::string("ada@example.com"));
    // The pending entry is gone once persist returns, so it no longer holds up an exit.
    EXPECT_FALSE(inner->pending_persist);
}

TEST(Persist, StoreFailuresBecomeNoticesNotFailures)
{
    struct Case {
        Op op;
        StoreError error;
        std::optional<std::string_view> notice;
        bool occupied;
    };
    // A store error does not fail the sign-in. Losing the record or the clearing of the intent
    // gives a notice and leaves the vault marked as not occupied; losing only the remembered email
    // is silent, because the credential itself was saved.
    const Case cases[] = {
        { Op::Replace, StoreError::WriteFailed, "reader.account.credential-store-write-failed", false },
        { Op::SetForgetIntent, StoreError::ForgetFailed, "reader.account.credential-store-forget-failed", false },
        { Op::WriteLastEmail, StoreError::WriteFailed, std::nullopt, true },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.store->fail(c.op, c.error);
        auto job = f.start(JobKind::PasswordSignIn);
        auto outcome = f.state.persist(job, tokens, identity, false);
        EXPECT_FALSE(outcome.failure);
        EXPECT_EQ(outcome.notice, c.notice);
        EXPECT_EQ(f.state.lock()->vault_occupied, c.occupied);
    }
}

// With a store that is not persistent, saving succeeds without writing, and nothing is left
// pending that could delay an exit.
TEST(Persist, WithoutAPersistentStoreNothingIsWritten)
{
    Fixture f(2s, false);
    auto job = f.start(JobKind::PasswordSignIn);
    auto outcome = f.state.persist(job, tokens, identity, false);
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(f.store->stored_record());
    EXPECT_FALSE(f.state.vault().read().value());
    EXPECT_FALSE(f.state.has_pending_persist());
}

// The forget arrives while the write is already running, so the write cannot be taken back. The
// deletion queued behind it removes the record, and the caller learns that its sign-in was
// cancelled.
TEST(Persist, RacingAForgetIsCancelledAndLeavesNothingStored)
{
    Fixture f;
    Gate gate;
    f.store->set_gate(gate.on(Op::Replace));
    auto job = f.start(JobKind::PasswordSignIn);
    auto persisting = std::async(std::launch::async, [&] { return f.state.persist(job, tokens, identity, false); });
    gate.until_reached();
    EXPECT_TRUE(f.state.has_pending_persist());
    std::shared_ptr<VaultTicket> forgetting;
    {
        auto inner = f.state.lock();
        // Invalidating the job and queueing the forget happen under one lock, so persist cannot
        // commit its result between the two.
        AccountState::invalidate(*inner);
        forgetting = f.state.forget_locked(*inner);
        EXPECT_FALSE(inner->pending_persist);
    }
    // Opened before get(), since persist is still waiting for the held write.
    gate.open();
    EXPECT_EQ(persisting.get().failure, cancelled_code);
    EXPECT_TRUE(f.state.wait_for_pending_forget());
    EXPECT_FALSE(f.store->stored_record());
    EXPECT_FALSE(f.state.vault().read().value());
}

TEST(Persist, ARotationCutOffByDisposeStillWritesAndHoldsTheExit)
{
    Fixture f;
    {
        auto inner = f.state.lock();
        // Only the flag is set and the store itself stays empty, so a record found at the end must
        // come from this persist.
        inner->vault_occupied = true;
    }
    Gate gate;
    f.store->set_gate(gate.on(Op::Replace));
    auto job = f.start(JobKind::Refresh);
    auto persisting = std::async(std::launch::async, [&] { return f.state.persist(job, tokens, identity, true); });
    gate.until_reached();
    // Unlike the forget above, dispose during a refresh does not cancel the write: persist
    // succeeds, and the state counts as pending until the new refresh token is stored.
    f.state.dispose();
    EXPECT_TRUE(f.state.has_pending_persist());
    auto waiting = std::async(std::launch::async, [&] { return f.state.wait_for_pending_persist(); });
    gate.open();
    EXPECT_FALSE(persisting.get().failure);
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(f.state.has_pending_persist());
    EXPECT_TRUE(f.store->stored_record());
}

TEST(Persist, TheExitWaitGivesUpAtTheDeadline)
{
    // A refresh cut off by dispose while its request is still out: nothing is
    // queued yet, so only the bounded wait ends the hold.
    Fixture f(100ms);
    {
        auto inner = f.state.lock();
        inner->vault_occupied = true;
    }
    auto job = f.start(JobKind::Refresh);
    f.state.dispose();
    EXPECT_TRUE(f.state.has_pending_persist());
    // After 100 ms the wait returns false and clears the in-flight mark itself, so a second check
    // finds nothing pending.
    EXPECT_FALSE(f.state.wait_for_pending_persist());
    EXPECT_FALSE(f.state.lock()->persist_in_flight);
    EXPECT_FALSE(f.state.has_pending_persist());
    // Once given up on, the late rotation may no longer write.
    EXPECT_EQ(f.state.persist(job, tokens, identity, true).failure, cancelled_code);
    EXPECT_FALSE(f.store->stored_record());
}

TEST(Forget, FailuresShowOnceAndOnlyForTheLatestForget)
{
    struct Case {
        Op op;
        StoreError error;
    };
    // One case fails the deletion and the other the intent; either must reach the user as an
    // error.
    const Case cases[] = {
        { Op::Remove, StoreError::DeleteFailed },
        { Op::SetForgetIntent, StoreError::ForgetFailed },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.store->fail(c.op, c.error);
        std::shared_ptr<VaultTicket> first;
        {
            auto inner = f.state.lock();
            inner->last_email = "ada@example.com";
            first = f.state.forget_locked(*inner);
            EXPECT_FALSE(inner->last_email);
        }
        EXPECT_FALSE(f.state.wait_for_pending_forget());
        auto shown = f.state.snapshot();
        EXPECT_EQ(shown.error, std::string(store_error_code(c.error)));
        EXPECT_FALSE(f.state.has_pending_forget());
        // The same revision shows that the error was recorded once; looking again does not publish
        // another change.
        EXPECT_EQ(f.state.snapshot().revision, shown.revision);

        // A newer forget makes the old ticket's error moot.
        f.store->clear_failure(c.op);
        {
            auto inner = f.state.lock();
            inner->error.reset();
            f.state.forget_locked(*inner);
        }
        // Replays the first ticket's error after a second forget has replaced it. It no longer
        // belongs to the latest forget, so it must not show.
        f.state.record_forget_error(first, c.error);
        EXPECT_FALSE(f.state.snapshot().error);
        EXPECT_TRUE(f.state.wait_for_pending_forget());
    }
}

// Cancelling a browser sign-in raises the vault epoch by one and deletes the stored record.
// Cancelling an OTP send leaves both alone, and the wait succeeds at once because no forget is
// pending.
TEST(Forget, CancellingABrowserSignInForgetsButAnOtpSendDoesNot)
{
    for (JobKind kind : { JobKind::BrowserSignIn, JobKind::OtpSend }) {
        Fixture f;
        ASSERT_TRUE(f.store->replace(std::vector<std::uint8_t> { 'r' }));
        auto job = f.start(kind);
        // Read before cancel through a temporary lock, which ends with the statement, so cancel
        // can take the lock itself.
        auto epoch = f.state.lock()->vault_epoch;
        f.state.cancel();
        bool browser = kind == JobKind::BrowserSignIn;
        EXPECT_EQ(f.state.lock()->vault_epoch, epoch + (browser ? 1 : 0));
        EXPECT_TRUE(f.state.wait_for_pending_forget());
        EXPECT_EQ(f.store->stored_record().has_value(), !browser);
    }
}

TEST(Forget, ASlowForgetHoldsTheExitUntilItsDeadline)
{
    Fixture f(100ms);
    Gate gate;
    f.store->set_gate(gate.on(Op::Remove));
    {
        auto inner = f.state.lock();
        f.state.forget_locked(*inner);
    }
    // Makes sure the deletion is really running, so the checks below see a slow forget and not one
    // that has yet to start.
    gate.until_reached();
    EXPECT_TRUE(f.state.has_pending_forget());
    EXPECT_FALSE(f.state.wait_for_pending_forget());
    EXPECT_EQ(f.state.snapshot().error, std::string("reader.account.credential-store-timeout"));
    // Let go only after the timeout has been recorded, so that the worker can leave the hook and
    // finish.
    gate.open();
}

} // namespace
} // namespace velm::account
