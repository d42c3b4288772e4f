/*
 * Exercises AccountState through its public calls and through the guarded inner record that lock()
 * hands out. Tests set fields such as credentials or vault_occupied directly, start jobs with
 * static functions that take that record, then compare snapshots, JSON and emitted events. Two
 * counters recur: generation, which moves when a job starts or is invalidated, and revision, which
 * rises as the state changes. Guards end before the next call that goes through the state itself.
 */
#include "account/account_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "account/memory_store.h"
#include "lib/ipc.h"

namespace velm::account {
namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<Snapshot> seen;

    // The returned function holds a plain pointer to this recorder, so the recorder has to stay
    // alive for as long as the state may still emit.
    AccountState::Emitter emitter()
    {
        return [this](const Snapshot& snapshot) {
            std::lock_guard lock(mutex);
            seen.push_back(snapshot);
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

// Each token contains SECRET, so one text search finds a leaked token whichever it is. The display
// name is left empty, and its key is then omitted from the user object.
Credentials sample_credentials()
{
    return { { "access-SECRET", "refresh-SECRET", 1'900'000'000'000 },
        { { "u-1", std::nullopt, std::string("ada@example.com") }, "session-SECRET" } };
}

AccountState make_state(bool ready = true, std::shared_ptr<CredentialStore> store = nullptr)
{
    AccountSetup setup;
    setup.services_ready = ready;
    setup.store = std::move(store);
    return AccountState::create(std::move(setup));
}

// The snapshot lists overseas first while the active region is domestic, so the listing order is
// not the order of preference. Services that are not ready turn off both configured flags but
// leave the active region alone.
TEST(AccountState, FreshStateSnapshot)
{
    for (bool ready : { true, false }) {
        auto state = make_state(ready);
        auto json = to_json(state.snapshot());
        EXPECT_EQ(json["phase"], "anonymous");
        EXPECT_EQ(json["revision"], 0);
        EXPECT_TRUE(json["user"].is_null());
        EXPECT_TRUE(json["error"].is_null());
        ASSERT_EQ(json["regions"].size(), 2u);
        EXPECT_EQ(json["regions"][0]["region"], "overseas");
        EXPECT_EQ(json["regions"][1]["region"], "domestic");
        EXPECT_EQ(json["regions"][0]["configured"], ready);
        EXPECT_EQ(json["regions"][1]["configured"], ready);
        // The first enabled region of "domestic,overseas" when nothing chooses.
        EXPECT_EQ(state.active_region_str(), "domestic");
        EXPECT_EQ(state.has_enabled_regions(), ready);
    }
}

// Spaces separate names just as commas do, the first mention fixes a region's place, and repeats
// are dropped: the second row names overseas twice and yields overseas, domestic. Matching is
// case-sensitive, so the third row loses Domestic along with the unknown mars and the empty entry.
TEST(AccountState, EnabledRegionsParsing)
{
    struct Case {
        std::string_view text;
        std::vector<Region> expected;
    };
    const Case cases[] = {
        { "domestic,overseas", { Region::domestic, Region::overseas } },
        { " overseas  domestic,overseas ", { Region::overseas, Region::domestic } },
        { "mars,,Domestic, overseas", { Region::overseas } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_enabled_regions(c.text), c.expected) << c.text;
}

// Comparing the dumped text pins the key order as well as the values. The default nlohmann::json
// sorts its keys, which would put cooldownSeconds first, so to_json has to return a type that
// keeps insertion order.
TEST(AccountState, SnapshotKeyOrderAndOptionalKeys)
{
    Snapshot full;
    full.phase = "authenticated";
    full.region = Region::domestic;
    full.regions = { { Region::overseas, true }, { Region::domestic, false } };
    full.user = User { "u-1", std::string("Ada"), std::string("ada@example.com") };
    full.otp_email = "a@b.c";
    full.otp_target_masked = "a***@b.c";
    full.cooldown_seconds = 60;
    full.expires_at = 5;
    full.last_signed_in_email = "ada@example.com";
    full.error = "reader.account.revoked";
    full.revision = 7;
    EXPECT_EQ(to_json(full).dump(),
        R"({"phase":"authenticated","region":"domestic","regions":[{"region":"overseas","configured":true},)"
        R"({"region":"domestic","configured":false}],"user":{"id":"u-1","displayName":"Ada","email":"ada@example.com"},)"
        R"("otpEmail":"a@b.c","otpTargetMasked":"a***@b.c","cooldownSeconds":60,"expiresAt":5,)"
        R"("lastSignedInEmail":"ada@example.com","error":{"code":"reader.account.revoked"},"revision":7})");

    EXPECT_EQ(to_json(denied_snapshot()).dump(),
        R"({"phase":"anonymous","region":"overseas","regions":[],"user":null,)"
        R"("error":{"code":"reader.account.denied"},"revision":0})");
}

TEST(AccountState, UserAndExpiryTravelTogetherAndTokensNeverDo)
{
    auto state = make_state();
    {
        auto inner = state.lock();
        inner->credentials = sample_credentials();
    }
    auto text = to_json(state.snapshot()).dump();
    EXPECT_NE(text.find("\"expiresAt\":1900000000000"), std::string::npos);
    EXPECT_NE(text.find("\"user\":{\"id\":\"u-1\",\"email\":\"ada@example.com\"}"), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

    // Starting a password sign-in drops the stored credentials, and both user and expiresAt come
    // from them: user becomes null and the expiresAt key disappears. The lambda ends the guard
    // before the snapshot is taken.
    auto job = [&] {
        auto inner = state.lock();
        return AccountState::start(*inner, JobKind::PasswordSignIn, Language::en);
    }();
    ASSERT_TRUE(job);
    auto json = to_json(state.snapshot());
    EXPECT_TRUE(json["user"].is_null());
    EXPECT_FALSE(json.contains("expiresAt"));
}

// Each kind either keeps or drops the credentials as it starts. Sign-out shows anonymous at once
// but still holds them, so the phase alone does not tell whether credentials are present.
TEST(AccountState, StartRefusesSecondJobAndKeepsCredentialsPerKind)
{
    struct Case {
        JobKind kind;
        std::string_view phase;
        bool keeps_credentials;
    };
    const Case cases[] = {
        { JobKind::BrowserSignIn, "authorizing", false },
        { JobKind::OtpSend, "otp_sending", true },
        { JobKind::OtpVerify, "otp_verifying", false },
        { JobKind::Refresh, "refreshing", true },
        { JobKind::Restore, "refreshing", false },
        { JobKind::SignOut, "anonymous", true },
    };
    for (const auto& c : cases) {
        auto state = make_state();
        auto inner = state.lock();
        inner->credentials = sample_credentials();
        inner->error = "reader.account.revoked";
        auto job = AccountState::start(*inner, c.kind, Language::zh);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->id, 1u);
        EXPECT_EQ(inner->revision, 1u);
        EXPECT_EQ(inner->phase, c.phase);
        EXPECT_FALSE(inner->error);
        EXPECT_EQ(inner->credentials.has_value(), c.keeps_credentials);
        EXPECT_TRUE(AccountState::current(*inner, *job));
        EXPECT_FALSE(AccountState::start(*inner, JobKind::OtpSend, Language::zh));
        EXPECT_EQ(inner->generation, 1u);
    }
}

TEST(AccountState, InvalidatedJobIsStaleAndCheckReportsCancelled)
{
    auto state = make_state();
    AccountJob job;
    {
        auto inner = state.lock();
        job = *AccountState::start(*inner, JobKind::OtpSend, Language::zh);
    }
    EXPECT_FALSE(state.check(job));
    {
        auto inner = state.lock();
        AccountState::invalidate(*inner);
        // Start brought both counters to 1 and invalidate adds one to each. The phase is left as
        // it was, so a caller that wants another phase has to set it.
        EXPECT_EQ(inner->generation, 2u);
        EXPECT_EQ(inner->revision, 2u);
        EXPECT_EQ(inner->phase, "otp_sending");
    }
    EXPECT_TRUE(job.cancelled());
    EXPECT_EQ(state.check(job), cancelled_code);

    // A new job with a different id does not revive the old one.
    AccountJob next;
    {
        auto inner = state.lock();
        next = *AccountState::start(*inner, JobKind::OtpSend, Language::zh);
    }
    EXPECT_FALSE(state.check(next));
    EXPECT_EQ(state.check(job), cancelled_code);
}

TEST(AccountState, CancelTwiceEmitsOnce)
{
    auto state = make_state();
    Recorder recorder;
    state.attach_emitter(recorder.emitter());
    AccountJob job;
    {
        auto inner = state.lock();
        job = *AccountState::start(*inner, JobKind::OtpSend, Language::zh);
        inner->otp_email = "a@b.c";
        inner->cooldown_seconds = 30;
    }
    // Start took the revision to 1 without emitting; this cancel takes it to 2 and emits that
    // snapshot. The second cancel has no job left to stop, so the revision stays at 2 and the
    // event count at 1.
    auto first = state.cancel();
    EXPECT_EQ(first.phase, "anonymous");
    EXPECT_EQ(first.error, std::string(cancelled_code));
    EXPECT_FALSE(first.otp_email);
    EXPECT_FALSE(first.cooldown_seconds);
    EXPECT_EQ(first.revision, 2u);
    EXPECT_TRUE(job.cancelled());
    auto second = state.cancel();
    EXPECT_EQ(second, first);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.seen[0], first);
}

// A credential store timeout outlives disposal in the error field, while a revoked error is
// cleared along with the user.
TEST(AccountState, DisposeIsTerminalAndSilences)
{
    struct Case {
        std::string_view error;
        bool kept;
    };
    const Case cases[] = {
        { "reader.account.credential-store-timeout", true },
        { "reader.account.revoked", false },
    };
    for (const auto& c : cases) {
        auto state = make_state();
        Recorder recorder;
        state.attach_emitter(recorder.emitter());
        {
            auto inner = state.lock();
            inner->credentials = sample_credentials();
            inner->error = c.error;
        }
        auto disposed = state.dispose();
        EXPECT_EQ(disposed.phase, "disposed");
        EXPECT_FALSE(disposed.user);
        EXPECT_EQ(disposed.error.has_value(), c.kept) << c.error;
        ASSERT_EQ(recorder.count(), 1u);

        // Nothing leaves "disposed" and nothing emits any more.
        Recorder late;
        state.attach_emitter(late.emitter());
        EXPECT_EQ(state.dispose(), disposed);
        {
            auto inner = state.lock();
            EXPECT_FALSE(AccountState::start(*inner, JobKind::OtpSend, Language::zh));
        }
        state.emit();
        EXPECT_EQ(recorder.count(), 1u);
        EXPECT_EQ(late.count(), 0u);
        EXPECT_EQ(state.snapshot().phase, "disposed");
        EXPECT_FALSE(state.has_enabled_regions());
    }
}

// Disposal records a write only when the vault is occupied and the job is a refresh or a restore.
// An occupied vault alone is not enough, as the OtpSend row shows.
TEST(AccountState, DisposeRemembersAnOccupiedRefreshStillWriting)
{
    struct Case {
        JobKind kind;
        bool occupied;
        bool remembered;
    };
    const Case cases[] = {
        { JobKind::Refresh, true, true },
        { JobKind::Restore, true, true },
        { JobKind::Refresh, false, false },
        { JobKind::OtpSend, true, false },
    };
    for (const auto& c : cases) {
        auto state = make_state();
        AccountJob job;
        {
            auto inner = state.lock();
            inner->vault_occupied = c.occupied;
            inner->vault_epoch = 4;
            job = *AccountState::start(*inner, c.kind, Language::zh);
        }
        state.dispose();
        auto inner = state.lock();
        EXPECT_EQ(inner->persist_in_flight.has_value(), c.remembered);
        if (c.remembered) {
            // The pair is the job id and the vault epoch. The first job of a fresh state has id 1,
            // so the value here is 1 and 4.
            EXPECT_EQ(*inner->persist_in_flight, (std::pair<std::uint64_t, std::uint64_t> { job.id, 4 }));
        }
        EXPECT_TRUE(job.cancelled());
    }
}

TEST(AccountState, EventsReachTheSinkInTakenOrderAcrossThreads)
{
    struct Sink : ipc::EventSink {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> events;
        void emit(const std::string& name, const std::string& payload) override
        {
            std::lock_guard lock(mutex);
            events.emplace_back(name, payload);
        }
    };
    auto sink = std::make_shared<Sink>();
    auto state = make_state();
    state.attach(sink);

    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([state]() mutable {
            for (int i = 0; i < rounds; ++i) {
                {
                    auto inner = state.lock();
                    AccountState::invalidate(*inner);
                }
                // The guard has ended before this call, so another thread may raise the revision
                // in between. Two events can then carry the same number, which is why the check
                // below allows equal revisions.
                state.emit();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    // After the joins every emit has returned, so the events can be read without the sink's mutex.
    // 8 threads times 200 rounds give 1600 events.
    ASSERT_EQ(sink->events.size(), static_cast<std::size_t>(threads * rounds));
    std::uint64_t last = 0;
    for (const auto& [name, payload] : sink->events) {
        EXPECT_EQ(name, "reader://account");
        auto revision = nlohmann::json::parse(payload)["revision"].get<std::uint64_t>();
        EXPECT_GE(revision, last);
        last = revision;
    }
    // Each invalidate adds one, so the thread that makes the last one emits revision 1600
    // afterwards. As the numbers never fall, the final event carries it too.
    EXPECT_EQ(last, static_cast<std::uint64_t>(threads * rounds));
}

// The address is read only with ready services and a persistent store, and surrounding white space
// is trimmed off: the first row loses its leading space and its newline.
TEST(AccountState, LastEmailIsReadOnlyFromAPersistentStoreAndOnlyWhenClean)
{
    struct Case {
        bool persistent;
        bool ready;
        std::string stored;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { true, true, " ada@example.com\n", std::string("ada@example.com") },
        { true, false, "ada@example.com", std::nullopt },
        { false, true, "ada@example.com", std::nullopt },
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<MemoryStore>(c.persistent);
        ASSERT_TRUE(store->write_last_email(c.stored));
        auto state = make_state(c.ready, store);
        EXPECT_EQ(state.snapshot().last_signed_in_email, c.expected) << c.stored;
        // A store that is not persistent counts as confirmed empty from the start; a persistent
        // one does not, even when services are not ready.
        EXPECT_EQ(state.lock()->vault_empty_confirmed, !c.persistent);
    }
    // A failing read leaves the address out instead of failing the start.
    auto store = std::make_shared<MemoryStore>(true);
    ASSERT_TRUE(store->write_last_email("ada@example.com"));
    store->fail(MemoryStore::Op::ReadLastEmail, StoreError::Unavailable);
    EXPECT_FALSE(make_state(true, store).snapshot().last_signed_in_email);
}

} // namespace
} // namespace velm::account
