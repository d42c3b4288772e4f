#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/credential_store.h"
#include "account/credentials.h"
#include "account/regions.h"
#include "account/vault.h"
#include "account/vault_ticket.h"

namespace velm::ipc {
class EventSink;
}

namespace velm::account {

class Services;

inline constexpr std::string_view account_event = "reader://account";
inline constexpr std::string_view cancelled_code = "reader.account.cancelled";
inline constexpr std::string_view denied_code = "reader.account.denied";

enum class JobKind {
    BrowserSignIn,
    PasswordSignIn,
    RegisterPrecheck,
    RegisterSendCode,
    RegisterComplete,
    BindPhoneSend,
    BindPhoneComplete,
    ResetSendCode,
    ResetComplete,
    OtpSend,
    OtpVerify,
    Refresh,
    Restore,
    SignOut,
};

// The phase `start` enters for `kind`.
std::string_view start_phase(JobKind kind);
// Whether starting `kind` discards the held credentials first.
bool drops_credentials(JobKind kind);

// Enabled regions from a comma/space separated list: known names only, each
// once, in order of first appearance.
std::vector<Region> parse_enabled_regions(std::string_view text);

struct AccountJob {
    std::uint64_t id = 0;
    std::uint64_t vault_epoch = 0;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    JobKind kind = JobKind::SignOut;
    Region region = Region::overseas;
    Language language = Language::zh;
    bool vault_occupied = false;

    bool cancelled() const { return cancel_flag->load(std::memory_order_acquire); }
};

// All mutable account state; only touched under the state's lock.
struct Inner {
    std::string_view phase = "anonymous";
    Region region = Region::overseas;
    std::vector<Region> regions;
    std::optional<Credentials> credentials;
    std::optional<AccountJob> job;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    std::optional<std::string_view> error;
    std::uint64_t vault_epoch = 0;
    std::shared_ptr<VaultTicket> pending_forget;
    std::shared_ptr<VaultTicket> pending_persist;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> persist_in_flight;
    std::optional<std::string> otp_email;
    std::optional<std::string> otp_target_masked;
    std::optional<std::uint64_t> cooldown_seconds;
    std::optional<std::string> last_email;
    std::optional<std::pair<Region, std::int64_t>> website_region;
    bool vault_occupied = false;
    bool vault_empty_confirmed = false;
    bool initialized = false;
};

// The account state as the interface sees it. Holds no token.
struct Snapshot {
    struct RegionStatus {
        Region region;
        bool configured;
        bool operator==(const RegionStatus&) const = default;
    };

    std::string phase;
    Region region = Region::overseas;
    std::vector<RegionStatus> regions;
    std::optional<User> user;
    std::optional<std::string> otp_email;
    std::optional<std::string> otp_target_masked;
    std::optional<std::uint64_t> cooldown_seconds;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> last_signed_in_email;
    std::optional<std::string> error;
    std::uint64_t revision = 0;

    bool operator==(const Snapshot&) const = default;
};

// The snapshot's JSON with its keys in their fixed order.
nlohmann::ordered_json to_json(const Snapshot& snapshot);

// The answer to a caller that fails the origin check; reads no state.
Snapshot denied_snapshot();

// Opens `url` in the system browser, giving up when `cancel` is set.
using BrowserOpener =
    std::function<std::optional<std::string_view>(const std::string& url, const std::atomic<bool>& cancel)>;

// A job admitted by `prepare_auth_job`, with the ticket of the forget it began.
struct AdmittedJob {
    AccountJob job;
    std::shared_ptr<VaultTicket> forgetting;
};

// How a state is put together; `from_env` fills it from the platform.
struct AccountSetup {
    std::string enabled_regions = "domestic,overseas";
    // Picks the starting region among the enabled ones.
    std::function<Region(const std::vector<Region>&)> choose_region;
    // Whether the account service client could be built; with `services`
    // set, its own `ready` answers instead.
    bool services_ready = true;
    std::shared_ptr<const Services> services;
    // The credential store; none stands for a store that keeps nothing.
    std::shared_ptr<CredentialStore> store;
    // Deadline of every vault ticket and read, and bound of the exit's wait
    // for a credential write.
    std::chrono::milliseconds vault_deadline = std::chrono::seconds(10);
    // Pause before the one retry of a failed keychain write.
    std::chrono::milliseconds vault_retry_pause = std::chrono::milliseconds(80);
    // Opens a page in the system browser: nullopt once it was handed over, or
    // a reason code. The real one runs the platform opener; tests put a fake
    // browser here.
    BrowserOpener open_browser;
};

// What `persist` reports: a failure code, or success with the reason code of
// a store write that failed (the session still goes on for this run).
struct PersistOutcome {
    std::optional<std::string_view> failure;
    std::optional<std::string_view> notice;
};

// The account's single source of truth. A handle: copies share one state.
class AccountState {
public:
    using Emitter = std::function<void(const Snapshot&)>;

    static AccountState create(AccountSetup setup);
    // The application's state: the built-in regions, the start-up region of
    // this environment, the platform store of mode 0 and `services`.
    static AccountState from_env(std::shared_ptr<const Services> services);

    // The state's lock with access to `Inner`.
    class Locked {
    public:
        Inner& operator*() { return *m_inner; }
        Inner* operator->() { return m_inner; }
        void unlock() { m_lock.unlock(); }

    private:
        friend class AccountState;
        Locked(std::mutex& mutex, Inner& inner)
            : m_lock(mutex)
            , m_inner(&inner)
        {
        }
        std::unique_lock<std::mutex> m_lock;
        Inner* m_inner;
    };

    Locked lock() const;

    // Routes every published snapshot to `sink` as the "reader://account" event.
    void attach(std::shared_ptr<ipc::EventSink> sink);
    // Same, with an arbitrary callback (the seam the event path uses).
    void attach_emitter(Emitter emitter);

    Snapshot snapshot() const;
    // The snapshot of a state whose lock the caller holds.
    Snapshot snapshot_of(const Inner& inner) const { return snapshot_locked(inner); }
    // Takes a snapshot and publishes it, in the order snapshots were taken.
    Snapshot emit() const;

    std::string_view active_region_str() const;
    bool has_enabled_regions() const;
    bool services_ready() const { return m_shared->services_ready; }
    const std::shared_ptr<CredentialStore>& store() const { return m_shared->store; }
    bool store_persistent() const;
    std::chrono::milliseconds vault_deadline() const { return m_shared->vault_deadline; }

    // Job model; the first three are called with the lock held.
    static std::optional<AccountJob> start(Inner& inner, JobKind kind, Language language);
    static bool current(const Inner& inner, const AccountJob& job);
    static void invalidate(Inner& inner);
    // nullopt while `job` is current, else "reader.account.cancelled".
    std::optional<std::string_view> check(const AccountJob& job) const;

    Snapshot cancel();
    Snapshot dispose();

    // The set-up call: attaches `sink` and, the first time, starts the
    // background restore of a stored session. Later calls only re-attach.
    Snapshot initialize(std::shared_ptr<ipc::EventSink> sink);
    // Same, publishing through `emitter`.
    Snapshot initialize_with(Emitter emitter);

    // Ends `job` with a live session: the phase becomes "authenticated" and
    // `notice` (a failed store write) the error. A reason code when the job
    // is stale or the session has already expired.
    std::optional<std::string_view> authenticated(const AccountJob& job, Credentials credentials,
        std::optional<std::string_view> notice) const;
    // Ends `job` with `code`; stale jobs are ignored.
    void fail(const AccountJob& job, std::string_view code) const;
    // Turns a refresh token into a live session for a refresh or restore job.
    std::optional<std::string_view> rotate(const AccountJob& job, const std::string& refresh_token,
        const Identity& identity) const;

    Vault& vault() const { return *m_shared->vault; }
    // The account service client; none in states built without one.
    const std::shared_ptr<const Services>& services() const { return m_shared->services; }
    // The service clock (milliseconds since the epoch); the system clock without a client.
    std::uint64_t now() const;
    std::optional<std::string_view> open_browser(const std::string& url, const std::atomic<bool>& cancel) const;

    // A value check of a command failed: `code` becomes the error, the
    // revision moves on and the snapshot is published; nothing else changes.
    Snapshot record_error(std::string_view code) const;

    // Admits a job of `kind` with the lock held: the shared admission of the
    // password, registration, binding and reset flows. None when nothing was
    // started (the caller then publishes only when an error was recorded).
    std::optional<AdmittedJob> prepare_auth_job(Inner& inner, const std::optional<std::string>& region,
        const std::optional<std::string>& language, JobKind kind, bool forget_first) const;
    // Starts a refresh of the held session. With `generation` only when that
    // generation is still current and signed in (the expiry watch's call).
    Snapshot refresh_for_generation(std::optional<std::uint64_t> generation) const;
    // Watches the session of `generation` and refreshes it once `expires_at`
    // (service clock) has come; ends as soon as anything else happens.
    void watch_expiry(std::uint64_t generation, std::int64_t expires_at) const;

    // Regions: the sign-in dialog's first region, the start-up warm-up of the
    // website region, and the user's switch (a sign-out).
    std::optional<Region> resolve_auth_region(std::string_view language) const;
    void warm_website_region() const;
    std::pair<Snapshot, std::shared_ptr<VaultTicket>> begin_set_region(std::string_view region) const;

    // Account pages in the system browser; nullopt when the page was handed over.
    std::optional<std::string_view> open_profile(std::string_view language) const;
    std::optional<std::string_view> open_password_reset(const std::optional<std::string>& region,
        std::string_view language) const;
    std::optional<std::string_view> open_official_website(std::string_view language) const;

    // Moves the vault epoch, drops the user's traces and queues the forget
    // intent and the keychain deletion. Called with the lock held.
    std::shared_ptr<VaultTicket> forget_locked(Inner& inner) const;
    bool has_pending_forget() const;
    bool wait_for_pending_forget() const;
    // Shows a failed forget, once, unless a newer forget has started.
    void record_forget_error(const std::shared_ptr<VaultTicket>& ticket, StoreError error) const;
    // Shows a failed forget only when nothing changed since `revision`.
    void report_clear_error(std::uint64_t revision, StoreError error) const;

    // Writes the session record of `job`; `rotation` for a token rotation.
    PersistOutcome persist(const AccountJob& job, const Tokens& tokens, const Identity& identity, bool rotation) const;
    bool has_pending_persist() const;
    bool wait_for_pending_persist() const;

    // Signs out here at once: anonymous, credentials dropped, the stored
    // session and address forgotten; the service is told afterwards on a
    // thread of its own. The ticket is that of the forget (none once disposed).
    std::pair<Snapshot, std::shared_ptr<VaultTicket>> begin_logout() const;

private:
    struct Shared {
        mutable std::mutex inner_mutex;
        Inner inner;
        mutable std::mutex emitter_mutex;
        std::shared_ptr<Emitter> emitter;
        mutable std::mutex event_mutex;
        bool services_ready = true;
        std::shared_ptr<CredentialStore> store;
        std::chrono::milliseconds vault_deadline { 10000 };
        std::unique_ptr<Vault> vault;
        std::shared_ptr<const Services> services;
        BrowserOpener open_browser;
    };

    explicit AccountState(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    Snapshot snapshot_locked(const Inner& inner) const;
    Snapshot start_initialize();
    void restore_once(std::uint64_t generation) const;
    // Shows a restore failure while nothing else has happened since `generation`.
    void report_restore_failure(std::uint64_t generation, std::string_view code) const;

    std::shared_ptr<Shared> m_shared;
};

} // namespace velm::account
