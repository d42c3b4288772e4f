/*
 * Holds the account session behind a mutex and moves it between phases as jobs start, finish, fail
 * or are cancelled. A job carries the generation and vault epoch it started with, and its results
 * are applied under the lock if it is still current, so late answers from a superseded job are
 * dropped. Waits on vault tickets and calls to the service happen outside that lock. Changes are
 * then sent to the attached emitter as a snapshot with a higher revision. Initialization attaches
 * the emitter first and then restores a stored credential on its own thread.
 */
#include "account/account_state.h"

#include <algorithm>
#include <thread>

#include "account/platform_store.h"
#include "account/service_client.h"
#include "account/service_client_checks.h"
#include "account/stored_credential.h"

#include "lib/ipc.h"

namespace velm::account {

// Gives the phase shown while a job runs. SignOut maps to "anonymous", so the user already appears
// signed out while the vault and the service are still being told.
std::string_view start_phase(JobKind kind)
{
    switch (kind) {
    case JobKind::BrowserSignIn:
        return "authorizing";
    case JobKind::PasswordSignIn:
        return "signing_in";
    case JobKind::RegisterPrecheck:
        return "register_prechecking";
    case JobKind::RegisterSendCode:
        return "register_sending_code";
    case JobKind::RegisterComplete:
        return "register_completing";
    case JobKind::BindPhoneSend:
        return "bind_phone_sending";
    case JobKind::BindPhoneComplete:
        return "bind_phone_completing";
    case JobKind::ResetSendCode:
        return "reset_sending_code";
    case JobKind::ResetComplete:
        return "reset_completing";
    case JobKind::OtpSend:
        return "otp_sending";
    case JobKind::OtpVerify:
        return "otp_verifying";
    case JobKind::Refresh:
    case JobKind::Restore:
        return "refreshing";
    case JobKind::SignOut:
        return "anonymous";
    }
    // Reached for a value outside the enumerators; the switch has no default.
    return "anonymous";
}

// Tells start() whether to clear the held credentials before the job runs. Refresh and the jobs
// that send a code keep them; for SignOut, begin_logout() has already taken them out.
bool drops_credentials(JobKind kind)
{
    switch (kind) {
    case JobKind::BrowserSignIn:
    case JobKind::PasswordSignIn:
    case JobKind::RegisterComplete:
    case JobKind::BindPhoneComplete:
    case JobKind::OtpVerify:
    case JobKind::Restore:
        return true;
    default:
        return false;
    }
}

// Splits on commas and whitespace, skips unknown names and keeps the first of any duplicates.
// "overseas, domestic,overseas" gives overseas, domestic. The order matters because create() takes
// the first entry as the active region when no chooser is set.
std::vector<Region> parse_enabled_regions(std::string_view text)
{
    std::vector<Region> regions;
    auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separator(text[i]))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !separator(text[end]))
            ++end;
        // A trailing separator yields an empty token: for "domestic," the second round reaches i =
        // end = 9, matches neither name and ends the loop.
        auto token = text.substr(i, end - i);
        i = end;
        std::optional<Region> region;
        if (token == "domestic")
            region = Region::domestic;
        else if (token == "overseas")
            region = Region::overseas;
        if (region && std::find(regions.begin(), regions.end(), *region) == regions.end())
            regions.push_back(*region);
    }
    return regions;
}

// "user" and "error" are written as null when absent, while the other optional values are left
// out, so a reader has to handle both forms.
nlohmann::ordered_json to_json(const Snapshot& snapshot)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["phase"] = snapshot.phase;
    out["region"] = std::string(region_name(snapshot.region));
    auto regions = nlohmann::ordered_json::array();
    for (const auto& status : snapshot.regions) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["region"] = std::string(region_name(status.region));
        entry["configured"] = status.configured;
        regions.push_back(std::move(entry));
    }
    out["regions"] = std::move(regions);
    if (snapshot.user) {
        nlohmann::ordered_json user = nlohmann::ordered_json::object();
        user["id"] = snapshot.user->id;
        if (snapshot.user->display_name)
            user["displayName"] = *snapshot.user->display_name;
        if (snapshot.user->email)
            user["email"] = *snapshot.user->email;
        out["user"] = std::move(user);
    } else {
        out["user"] = nullptr;
    }
    if (snapshot.otp_email)
        out["otpEmail"] = *snapshot.otp_email;
    if (snapshot.otp_target_masked)
        out["otpTargetMasked"] = *snapshot.otp_target_masked;
    if (snapshot.cooldown_seconds)
        out["cooldownSeconds"] = *snapshot.cooldown_seconds;
    if (snapshot.expires_at)
        out["expiresAt"] = *snapshot.expires_at;
    if (snapshot.last_signed_in_email)
        out["lastSignedInEmail"] = *snapshot.last_signed_in_email;
    if (snapshot.error)
        out["error"] = nlohmann::ordered_json { { "code", *snapshot.error } };
    else
        out["error"] = nullptr;
    out["revision"] = snapshot.revision;
    return out;
}

// Needs no AccountState, so a refused caller learns nothing about the real user, regions or
// revision.
Snapshot denied_snapshot()
{
    Snapshot snapshot;
    snapshot.phase = "anonymous";
    snapshot.region = Region::overseas;
    snapshot.error = std::string(denied_code);
    return snapshot;
}

// Consumes the setup and returns a state whose shared block is fully filled in before any other
// thread can see it, which is why no lock is taken here.
AccountState AccountState::create(AccountSetup setup)
{
    auto shared = std::make_shared<Shared>();
    shared->services = std::move(setup.services);
    // The services pointer has just been moved out of the setup, so the shared copy is tested. The
    // setup's own flag counts only when there are no services.
    shared->services_ready = shared->services ? shared->services->ready() : setup.services_ready;
    shared->store = std::move(setup.store);
    shared->vault_deadline = setup.vault_deadline;
    shared->open_browser = std::move(setup.open_browser);
    Inner& inner = shared->inner;
    inner.regions = parse_enabled_regions(setup.enabled_regions);
    if (setup.choose_region)
        inner.region = setup.choose_region(inner.regions);
    else
        inner.region = inner.regions.empty() ? Region::overseas : inner.regions.front();
    shared->vault = std::make_unique<Vault>(shared->store, setup.vault_deadline, setup.vault_retry_pause);
    bool persistent = shared->store && shared->store->persistent();
    // Without a persistent store there is no earlier record to find. Otherwise the flag stays
    // false until restore_once() has read the vault and found it empty.
    inner.vault_empty_confirmed = !persistent;
    if (persistent && !inner.regions.empty() && shared->services_ready) {
        // A stored address that no longer reads back clean is dropped, never shown.
        auto email = shared->store->read_last_email();
        if (email && *email) {
            // Only an address the sign-in form would take is offered again.
            auto clean = clean_stored_email(**email);
            if (clean && client_checks::valid_email(*clean))
                inner.last_email = std::move(clean);
        }
    }
    return AccountState(std::move(shared));
}

AccountState AccountState::from_env(std::shared_ptr<const Services> services)
{
    AccountSetup setup;
    setup.services = std::move(services);
    // Matters only when the pointer is null; otherwise create() asks the services themselves.
    setup.services_ready = false;
    setup.choose_region = [](const std::vector<Region>& enabled) {
        return default_region(enabled, [] { return read_region_environment(); });
    };
    setup.store = std::make_shared<PlatformStore>(0);
    return create(std::move(setup));
}

// The returned guard holds inner_mutex until it is destroyed or unlocked. Let it go before calling
// snapshot(), check() or emit(), which lock the same mutex; snapshot_locked() and current() are
// the forms to use while holding it.
AccountState::Locked AccountState::lock() const { return Locked(m_shared->inner_mutex, m_shared->inner); }

bool AccountState::store_persistent() const { return m_shared->store && m_shared->store->persistent(); }

// Wraps the sink in an emitter that serializes each snapshot. A null sink is accepted and gives an
// emitter that does nothing.
void AccountState::attach(std::shared_ptr<ipc::EventSink> sink)
{
    attach_emitter([sink = std::move(sink)](const Snapshot& snapshot) {
        if (!sink)
            return;
        try {
            sink->emit(std::string(account_event), to_json(snapshot).dump());
        } catch (...) {
            // A failed event is dropped; the command's reply still carries the snapshot.
        }
    });
}

void AccountState::attach_emitter(Emitter emitter)
{
    // Shared ownership lets emit() copy the pointer and go on calling this emitter after another
    // one has replaced it.
    auto slot = std::make_shared<Emitter>(std::move(emitter));
    // Declared before the locked block so that the old emitter, with whatever it captured, is
    // destroyed after the locks are gone.
    std::shared_ptr<Emitter> previous;
    {
        auto inner = lock();
        if (inner->phase == "disposed")
            return;
        // Taken while inner_mutex is still held, so dispose() cannot slip in between the phase
        // test and the exchange and leave an emitter attached to a disposed state.
        std::lock_guard emitter_lock(m_shared->emitter_mutex);
        previous = std::exchange(m_shared->emitter, std::move(slot));
    }
    // `previous` is released here, outside both locks.
}

// The caller must hold inner_mutex, so that all values come from the same revision.
Snapshot AccountState::snapshot_locked(const Inner& inner) const
{
    Snapshot snapshot;
    snapshot.phase = std::string(inner.phase);
    snapshot.region = inner.region;
    // Both regions are listed whether enabled or not. With only domestic enabled and the services
    // ready, overseas reports configured false and domestic true.
    for (Region region : { Region::overseas, Region::domestic }) {
        bool enabled = std::find(inner.regions.begin(), inner.regions.end(), region) != inner.regions.end();
        snapshot.regions.push_back({ region, enabled && m_shared->services_ready });
    }
    if (inner.credentials) {
        snapshot.user = inner.credentials->identity.user;
        snapshot.expires_at = inner.credentials->tokens.expires_at;
    }
    snapshot.otp_email = inner.otp_email;
    snapshot.otp_target_masked = inner.otp_target_masked;
    snapshot.cooldown_seconds = inner.cooldown_seconds;
    snapshot.last_signed_in_email = inner.last_email;
    if (inner.error)
        snapshot.error = std::string(*inner.error);
    snapshot.revision = inner.revision;
    return snapshot;
}

Snapshot AccountState::snapshot() const
{
    std::lock_guard lock(m_shared->inner_mutex);
    return snapshot_locked(m_shared->inner);
}

// Takes a fresh snapshot, delivers it and returns it. The caller must not hold inner_mutex,
// because snapshot() locks it.
Snapshot AccountState::emit() const
{
    // Held from the snapshot to the end of the delivery. Without it, two threads could take
    // revisions 5 and 6 and deliver 6 first, leaving the receiver with the older state.
    std::lock_guard events(m_shared->event_mutex);
    Snapshot taken = snapshot();
    std::shared_ptr<Emitter> emitter;
    {
        // The pointer is copied and the lock dropped before the call, so a slow emitter does not
        // block attach_emitter().
        std::lock_guard emitter_lock(m_shared->emitter_mutex);
        emitter = m_shared->emitter;
    }
    if (emitter && *emitter)
        (*emitter)(taken);
    return taken;
}

std::string_view AccountState::active_region_str() const
{
    std::lock_guard lock(m_shared->inner_mutex);
    return region_name(m_shared->inner.region);
}

// Asks more than the name says: the state must not be disposed and the services must be ready as
// well.
bool AccountState::has_enabled_regions() const
{
    std::lock_guard lock(m_shared->inner_mutex);
    const Inner& inner = m_shared->inner;
    return inner.phase != "disposed" && !inner.regions.empty() && m_shared->services_ready;
}

// Registers a job and returns a copy of it, or nothing when the state is disposed or another job
// is running. The caller holds inner_mutex and sends the event itself after releasing it.
std::optional<AccountJob> AccountState::start(Inner& inner, JobKind kind, Language language)
{
    if (inner.phase == "disposed" || inner.job)
        return std::nullopt;
    // The raised generation becomes the job's id: from generation 4 the job gets id 5, and any
    // later raise makes current() refuse it.
    ++inner.generation;
    ++inner.revision;
    inner.error.reset();
    if (drops_credentials(kind))
        inner.credentials.reset();
    inner.phase = start_phase(kind);
    AccountJob job;
    job.id = inner.generation;
    // A later forget_locked() raises the epoch, and persist() then refuses to write for this job.
    job.vault_epoch = inner.vault_epoch;
    // Shared between the stored job and the returned copy, so setting the flag through one is seen
    // by the other.
    job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    job.kind = kind;
    job.region = inner.region;
    job.language = language;
    // Kept as it was at the start. dispose() and persist() use it to decide whether a rotation may
    // still be stored after disposal.
    job.vault_occupied = inner.vault_occupied;
    inner.job = job;
    return job;
}

// The caller holds inner_mutex. The answer is valid only as long as that lock is held, so state
// changes belong in the same locked block as this test.
bool AccountState::current(const Inner& inner, const AccountJob& job)
{
    return inner.phase != "disposed" && inner.generation == job.id && inner.job && inner.job->id == inner.generation
        && !job.cancelled();
}

// Makes the running job stale without touching phase, credentials or error, which remain the
// caller's to set. The generation rises even when no job is running, which also stops a restore
// that has not begun its job yet.
void AccountState::invalidate(Inner& inner)
{
    if (inner.job) {
        inner.job->cancel_flag->store(true, std::memory_order_release);
        inner.job.reset();
    }
    ++inner.generation;
    ++inner.revision;
}

// Returns nothing while the job is current. The lock is released on return, so this serves to stop
// early between slow steps; code that then writes state tests current() again under its own lock.
std::optional<std::string_view> AccountState::check(const AccountJob& job) const
{
    std::lock_guard lock(m_shared->inner_mutex);
    if (current(m_shared->inner, job))
        return std::nullopt;
    return cancelled_code;
}

// Stops the running job and returns to "anonymous". With no job, or once disposed, it returns the
// present snapshot and sends no event.
Snapshot AccountState::cancel()
{
    std::shared_ptr<VaultTicket> forgetting;
    {
        auto inner = lock();
        if (inner->phase == "disposed" || !inner->job) {
            Snapshot unchanged = snapshot_locked(*inner);
            return unchanged;
        }
        bool browser = inner->job->kind == JobKind::BrowserSignIn;
        inner->job->cancel_flag->store(true, std::memory_order_release);
        inner->job.reset();
        // A browser sign-in may already have stored what the callback brought.
        if (browser)
            forgetting = forget_locked(*inner);
        ++inner->generation;
        ++inner->revision;
        // The credentials go whatever the job's kind was, so cancelling a refresh also ends the
        // session in memory. The vault record is left in place unless the job was a browser
        // sign-in.
        inner->credentials.reset();
        inner->otp_email.reset();
        inner->otp_target_masked.reset();
        inner->cooldown_seconds.reset();
        inner->phase = "anonymous";
        inner->error = cancelled_code;
    }
    Snapshot cancelled = emit();
    if (forgetting) {
        // The wait runs on its own thread so that the caller gets its snapshot at once. The copied
        // state keeps the shared block alive until the ticket is done.
        std::thread([state = *this, forgetting] {
            auto result = forgetting->wait();
            if (!result)
                state.record_forget_error(forgetting, result.error());
        }).detach();
    }
    return cancelled;
}

// Ends the state for good: start() and attach_emitter() refuse to work once the phase is
// "disposed". A second call returns the snapshot and changes nothing.
Snapshot AccountState::dispose()
{
    {
        auto inner = lock();
        if (inner->phase == "disposed")
            return snapshot_locked(*inner);
        if (inner->job) {
            const AccountJob& job = *inner->job;
            // A refresh or restore that began with an occupied vault may still have to store its
            // new token. The noted id and epoch let persist() accept that one job after disposal,
            // and has_pending_persist() reports it meanwhile.
            if ((job.kind == JobKind::Refresh || job.kind == JobKind::Restore) && job.vault_occupied)
                inner->persist_in_flight = std::pair { job.id, job.vault_epoch };
            else
                inner->persist_in_flight.reset();
            job.cancel_flag->store(true, std::memory_order_release);
            inner->job.reset();
        } else {
            inner->persist_in_flight.reset();
        }
        ++inner->generation;
        ++inner->revision;
        inner->credentials.reset();
        inner->phase = "disposed";
        // Vault errors stay visible after disposal, since they tell whether the stored credential
        // was handled; other errors are cleared.
        if (inner->error && !inner->error->starts_with("reader.account.credential-store-"))
            inner->error.reset();
    }
    // Sent before the emitter is taken away, so the receiver still gets the "disposed" snapshot.
    Snapshot disposed = emit();
    std::shared_ptr<Emitter> released;
    {
        std::lock_guard emitter_lock(m_shared->emitter_mutex);
        released = std::exchange(m_shared->emitter, nullptr);
    }
    return disposed;
}

// Queues the deletion of the stored credential and clears what belonged to the old session. The
// caller holds inner_mutex, sends the event and waits on the ticket after releasing the lock.
std::shared_ptr<VaultTicket> AccountState::forget_locked(Inner& inner) const
{
    // Shuts out writes by earlier jobs: one that started at epoch 3 now finds 4 and is refused by
    // persist().
    ++inner.vault_epoch;
    inner.vault_occupied = false;
    // The deletion is merely queued at this point, so the vault counts as neither occupied nor
    // confirmed empty.
    inner.vault_empty_confirmed = false;
    inner.otp_email.reset();
    inner.otp_target_masked.reset();
    inner.cooldown_seconds.reset();
    inner.last_email.reset();
    inner.pending_persist.reset();
    // Queued under the same lock that persist() holds while it tests the epoch and queues its
    // write, so a write for the old epoch cannot be queued after this deletion.
    auto ticket = m_shared->vault->forget();
    inner.pending_forget = ticket;
    return ticket;
}

// Reports without waiting, and records a failure if the ticket has already finished with one. The
// ticket is copied out first because record_forget_error() takes inner_mutex itself.
bool AccountState::has_pending_forget() const
{
    std::shared_ptr<VaultTicket> ticket;
    {
        std::lock_guard lock(m_shared->inner_mutex);
        ticket = m_shared->inner.pending_forget;
    }
    if (!ticket)
        return false;
    // Read before the result, so a deletion that finishes between the two calls is still reported
    // as pending this once.
    bool pending = ticket->pending();
    if (auto result = ticket->result(); result && !*result)
        record_forget_error(ticket, result->error());
    return pending;
}

// Blocks until the deletion has finished. True means that it succeeded or that none was queued.
bool AccountState::wait_for_pending_forget() const
{
    std::shared_ptr<VaultTicket> ticket;
    {
        std::lock_guard lock(m_shared->inner_mutex);
        ticket = m_shared->inner.pending_forget;
    }
    if (!ticket)
        return true;
    auto result = ticket->wait();
    if (!result)
        record_forget_error(ticket, result.error());
    return result.has_value();
}

// May be called several times for the same ticket, by a waiting thread and by the two query
// methods; the first call to store the code sends the event.
void AccountState::record_forget_error(const std::shared_ptr<VaultTicket>& ticket, StoreError error) const
{
    bool disposed = false;
    {
        auto inner = lock();
        // A newer deletion replaces the ticket, and a phase such as "authorizing" means the user
        // has moved on; in both cases the old failure no longer applies.
        if (inner->pending_forget != ticket || (inner->phase != "anonymous" && inner->phase != "disposed"))
            return;
        auto code = store_error_code(error);
        if (inner->error == code)
            return;
        inner->error = code;
        ++inner->revision;
        disposed = inner->phase == "disposed";
    }
    // After disposal the code is stored for later snapshots, but no event is sent.
    if (!disposed)
        emit();
}

// Applies the error only if nothing has changed since the caller saw the given revision. With
// revision 7 still in place the error is set as revision 8; at any other value it is dropped.
void AccountState::report_clear_error(std::uint64_t revision, StoreError error) const
{
    {
        auto inner = lock();
        if (inner->revision != revision || inner->phase != "anonymous")
            return;
        inner->error = store_error_code(error);
        inner->revision = revision + 1;
    }
    emit();
}

namespace {

// A disposed state still lets a rotation that was under way write its new
// refresh token: the old one is already spent on the server.
bool after_dispose_exception(const Inner& inner, const AccountJob& job, bool rotation)
{
    // Both halves of the pair must match what dispose() noted, so neither another job nor the same
    // job after a deletion gets through.
    return rotation && inner.phase == "disposed" && job.vault_occupied && inner.persist_in_flight
        && *inner.persist_in_flight == std::pair { job.id, job.vault_epoch };
}

} // namespace

// Writes the session to the vault and waits for the result. A failure in the outcome tells the
// caller to stop; a notice means that the vault step failed but the session can still be used in
// memory; an empty outcome is success.
PersistOutcome AccountState::persist(const AccountJob& job, const Tokens& tokens, const Identity& identity,
    bool rotation) const
{
    Vault& vault = *m_shared->vault;
    // Without workers nothing is stored and the session lives in memory alone, which counts as
    // success.
    if (!vault.has_workers())
        return {};
    StoredCredential record;
    record.region = job.region;
    record.user_id = identity.user.id;
    record.sid = identity.session_id;
    record.refresh_token = tokens.refresh_token;
    SecretBytes bytes = record.encode();
    if (bytes.empty() || bytes.size() > max_session_bytes)
        return { std::string_view("reader.account.credential-store-invalid"), std::nullopt };

    std::uint64_t epoch = 0;
    std::shared_ptr<VaultTicket> ticket;
    {
        auto inner = lock();
        epoch = inner->vault_epoch;
        // The test and the enqueue share one locked block, so a deletion or cancellation cannot
        // come between them.
        if (epoch != job.vault_epoch || (!current(*inner, job) && !after_dispose_exception(*inner, job, rotation)))
            return { cancelled_code, std::nullopt };
        ticket = vault.enqueue(std::move(bytes));
        inner->pending_persist = ticket;
    }
    auto written = ticket->wait();

    StoreResult<void> overall = written;
    std::shared_ptr<VaultTicket> clearing;
    {
        auto inner = lock();
        // The wait ran without the lock, so the job may have been cancelled or its record
        // forgotten meanwhile. The pending ticket is cleared only if it is still this one, because
        // a newer write may have taken its place.
        if (inner->vault_epoch != epoch || (!current(*inner, job) && !after_dispose_exception(*inner, job, rotation))) {
            if (inner->pending_persist == ticket)
                inner->pending_persist.reset();
            return { cancelled_code, std::nullopt };
        }
        // This second vault step follows a successful write, and its result replaces the first, so
        // a failure here also ends as a notice.
        if (written)
            clearing = vault.intent(false);
    }
    if (clearing)
        overall = clearing->wait();

    std::optional<std::string> address;
    if (identity.user.email)
        address = clean_stored_email(*identity.user.email);
    // Written only after both vault steps succeeded. The result is ignored, as the address is a
    // convenience for the sign-in form and must not fail the session.
    if (address && overall && m_shared->store)
        (void)m_shared->store->write_last_email(*address);

    {
        auto inner = lock();
        if (inner->pending_persist == ticket)
            inner->pending_persist.reset();
        // Releases wait_for_pending_persist(), which polls this value after disposal.
        if (inner->persist_in_flight && *inner->persist_in_flight == std::pair { job.id, epoch })
            inner->persist_in_flight.reset();
        // Skipped when the write was allowed through after disposal, since current() is false
        // then. The address is kept in memory even if the vault step failed, while the occupied
        // flag needs success.
        if (inner->vault_epoch == epoch && current(*inner, job)) {
            if (address)
                inner->last_email = address;
            if (overall) {
                inner->vault_occupied = true;
                inner->vault_empty_confirmed = false;
            }
        }
    }
    if (overall)
        return {};
    return { std::nullopt, store_error_code(overall.error()) };
}

// The in-flight note covers the time after disposal when the rotation is still talking to the
// service and no ticket exists yet.
bool AccountState::has_pending_persist() const
{
    std::shared_ptr<VaultTicket> ticket;
    bool in_flight = false;
    {
        std::lock_guard lock(m_shared->inner_mutex);
        in_flight = m_shared->inner.persist_in_flight.has_value();
        ticket = m_shared->inner.pending_persist;
    }
    if (in_flight)
        return true;
    return ticket && ticket->pending();
}

// Waits in two stages: it polls until the in-flight note is gone, at most for the vault deadline,
// and then waits on the ticket if there is one.
bool AccountState::wait_for_pending_persist() const
{
    auto deadline = std::chrono::steady_clock::now() + m_shared->vault_deadline;
    for (;;) {
        std::shared_ptr<VaultTicket> ticket;
        bool in_flight = false;
        {
            std::lock_guard lock(m_shared->inner_mutex);
            in_flight = m_shared->inner.persist_in_flight.has_value();
            ticket = m_shared->inner.pending_persist;
        }
        if (!in_flight)
            return !ticket || ticket->wait().has_value();
        if (std::chrono::steady_clock::now() >= deadline) {
            std::lock_guard lock(m_shared->inner_mutex);
            // Giving up also withdraws the permission: a rotation that returns later no longer
            // matches in after_dispose_exception(), so its write is refused.
            m_shared->inner.persist_in_flight.reset();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Snapshot AccountState::initialize(std::shared_ptr<ipc::EventSink> sink)
{
    attach(std::move(sink));
    return start_initialize();
}

Snapshot AccountState::initialize_with(Emitter emitter)
{
    attach_emitter(std::move(emitter));
    return start_initialize();
}

// The emitter must be attached before this runs, or the events of the restore could be missed.
// Reading the vault and calling the service can block, so both happen on a detached thread.
Snapshot AccountState::start_initialize()
{
    std::optional<std::uint64_t> restore_from;
    {
        auto inner = lock();
        if (!inner->initialized && inner->phase != "disposed") {
            // Set even when no restore is possible, so later calls just return the current
            // snapshot.
            inner->initialized = true;
            if (!inner->regions.empty() && m_shared->services_ready && m_shared->vault->has_workers())
                restore_from = inner->generation;
        }
    }
    if (restore_from)
        std::thread([state = *this, generation = *restore_from] { state.restore_once(generation); }).detach();
    return snapshot();
}

// Shows the failure only if the state is still as it was when the restore was scheduled; otherwise
// a sign-in begun meanwhile would be overwritten.
void AccountState::report_restore_failure(std::uint64_t generation, std::string_view code) const
{
    std::shared_ptr<VaultTicket> forgetting;
    {
        auto inner = lock();
        if (inner->generation != generation || inner->phase != "anonymous" || inner->job)
            return;
        inner->error = code;
        ++inner->revision;
        // An unreadable record would fail again at every start: drop it.
        if (code == "reader.account.credential-store-invalid")
            forgetting = forget_locked(*inner);
    }
    emit();
    if (forgetting) {
        // Waiting in place is fine here, as restore_once() calls this on its own thread.
        auto result = forgetting->wait();
        if (!result)
            record_forget_error(forgetting, result.error());
    }
}

// Reads the stored credential, begins a Restore job for it and exchanges its refresh token through
// rotate(). It steps back without an error if the generation has moved on since it was scheduled.
void AccountState::restore_once(std::uint64_t generation) const
{
    auto read = m_shared->vault->read();
    if (!read) {
        report_restore_failure(generation, store_error_code(read.error()));
        return;
    }
    if (!*read) {
        // An empty vault leaves the phase as it is, so the fact is noted without an event.
        auto inner = lock();
        if (inner->generation == generation)
            inner->vault_empty_confirmed = true;
        return;
    }
    SecretBytes bytes = std::move(**read);
    auto record = StoredCredential::decode(bytes.bytes());
    // Wiped right after decoding, before the result is tested, so the raw bytes are cleared on the
    // failure path too.
    bytes.wipe();
    if (!record) {
        report_restore_failure(generation, "reader.account.credential-store-invalid");
        return;
    }
    AccountJob job;
    {
        auto inner = lock();
        if (inner->generation != generation || inner->phase != "anonymous" || inner->job)
            return;
        if (std::find(inner->regions.begin(), inner->regions.end(), record->region) == inner->regions.end()) {
            // Released first because report_restore_failure() locks the same mutex.
            inner.unlock();
            report_restore_failure(generation, reason::configuration_required);
            return;
        }
        inner->region = record->region;
        // Must be set before start(), which copies it into the job; dispose() relies on that copy
        // to let the rotated token be stored.
        inner->vault_occupied = true;
        // start() cannot return nothing here: the same lock has just shown an "anonymous" phase
        // and no job.
        job = *start(*inner, JobKind::Restore, Language::zh);
    }
    emit();
    // Holds just the stored user and session ids, which rotate() compares with the service's
    // answer.
    Identity identity;
    identity.user.id = record->user_id;
    identity.session_id = record->sid;
    if (auto code = rotate(job, record->refresh_token, identity))
        fail(job, *code);
}

// Exchanges the refresh token, stores the new one, confirms the identity and only then shows the
// session. Returns nothing on success, or the code that the caller hands to fail().
std::optional<std::string_view> AccountState::rotate(const AccountJob& job, const std::string& refresh_token,
    const Identity& identity) const
{
    if (check(job))
        return cancelled_code;
    const auto& services = m_shared->services;
    if (!services)
        return reason::configuration_required;
    auto tokens = services->refresh(job.region, refresh_token);
    if (!tokens)
        return tokens.error().code;
    // Stored before the identity call, because the old token is spent once the exchange succeeds;
    // if the next step failed first, the vault would hold a useless token.
    auto stored = persist(job, *tokens, identity, true);
    if (stored.failure)
        return stored.failure;
    if (check(job))
        return cancelled_code;
    auto confirmed = services->me(job.region, tokens->access_token);
    if (!confirmed)
        return confirmed.error().code;
    // The new access token must belong to the same user and the same session as the stored record.
    if (confirmed->user.id != identity.user.id || confirmed->session_id != identity.session_id)
        return reason::identity_invalid;
    if (check(job))
        return cancelled_code;
    Credentials credentials { std::move(*tokens), std::move(*confirmed) };
    // A vault notice does not stop the sign-in; it is shown as the error of an otherwise
    // authenticated state.
    return authenticated(job, std::move(credentials), stored.notice);
}

std::optional<std::string_view> AccountState::authenticated(const AccountJob& job, Credentials credentials,
    std::optional<std::string_view> notice) const
{
    if (auto stale = check(job))
        return stale;
    // An expiry equal to the present second counts as expired: at 1000, a token ending at 1000 is
    // refused and one ending at 1001 is accepted.
    if (m_shared->services
        && credentials.tokens.expires_at <= static_cast<std::int64_t>(m_shared->services->now()))
        return std::string_view("reader.account.session-expired");
    // Copied now because the credentials are moved into the state before watch_expiry() needs the
    // value.
    const std::int64_t credentials_expiry = credentials.tokens.expires_at;
    {
        auto inner = lock();
        // Tested again because the lock was free since the first check.
        if (!current(*inner, job))
            return cancelled_code;
        inner->credentials = std::move(credentials);
        inner->otp_email.reset();
        inner->otp_target_masked.reset();
        inner->cooldown_seconds.reset();
        inner->job.reset();
        inner->phase = "authenticated";
        inner->error = notice;
        ++inner->revision;
    }
    emit();
    // The generation is not raised on success, so the job's id still identifies this session for
    // the expiry watch.
    watch_expiry(job.id, credentials_expiry);
    return std::nullopt;
}

// Ends a failed job by choosing the phase the user falls back to, and whether the credentials in
// memory and in the vault survive. A job that is no longer current changes nothing, except for a
// rotation noted by dispose().
void AccountState::fail(const AccountJob& job, std::string_view code) const
{
    const bool transient = retain_candidate(code);
    std::shared_ptr<VaultTicket> forgetting;
    std::uint64_t generation = 0;
    {
        auto inner = lock();
        if (inner->phase == "disposed") {
            // The window closed while a stored session was being rotated.
            if (!inner->persist_in_flight || *inner->persist_in_flight != std::pair { job.id, job.vault_epoch })
                return;
            inner->persist_in_flight.reset();
            inner->pending_persist.reset();
            // After disposal a final error still drops the stored record, while a transient error
            // or a cancellation keeps it for the next start.
            if (inner->vault_epoch == job.vault_epoch && !transient && code != cancelled_code)
                (void)forget_locked(*inner);
            return;
        }
        if (!current(*inner, job))
            return;
        inner->job.reset();
        bool keep_credentials = false;
        std::string_view phase = "anonymous";
        bool forget = false;
        switch (job.kind) {
        case JobKind::PasswordSignIn:
            if (code == reason::phone_binding_required)
                phase = "bind_phone_required";
            break;
        case JobKind::RegisterPrecheck:
        case JobKind::OtpSend:
            break;
        case JobKind::RegisterSendCode:
            // Falls back to the step that was valid before. A masked target means that an earlier
            // code went out, so the user can still enter it; failing that, a domestic registration
            // with a known address returns to its phone step.
            keep_credentials = true;
            if (inner->otp_target_masked)
                phase = "register_code_sent";
            else if (job.region == Region::domestic && inner->otp_email)
                phase = "register_phone_ready";
            break;
        case JobKind::RegisterComplete:
            phase = "register_code_sent";
            break;
        case JobKind::BindPhoneSend:
            keep_credentials = true;
            // A failed resend returns to code entry if an earlier code was sent, and otherwise to
            // the request for a phone.
            phase = inner->otp_target_masked ? "bind_phone_code_sent" : "bind_phone_required";
            break;
        case JobKind::BindPhoneComplete:
            phase = "bind_phone_code_sent";
            break;
        case JobKind::ResetComplete:
            phase = "reset_code_sent";
            break;
        case JobKind::OtpVerify:
            phase = "otp_sent";
            break;
        case JobKind::BrowserSignIn:
        case JobKind::ResetSendCode:
        case JobKind::Refresh:
        case JobKind::Restore:
        case JobKind::SignOut:
            // A transient failure leaves the record in the vault so that a later start can try it
            // again; any other drops it, provided the vault has workers.
            forget = !transient && m_shared->vault->has_workers();
            break;
        }
        if (!keep_credentials)
            inner->credentials.reset();
        if (forget) {
            forgetting = forget_locked(*inner);
            // Lets the waiting thread see whether another job has started by the time the deletion
            // fails.
            generation = inner->generation;
        }
        inner->phase = phase;
        inner->error = code;
        ++inner->revision;
    }
    emit();
    if (forgetting) {
        std::thread([state = *this, forgetting, generation] {
            auto result = forgetting->wait();
            if (result)
                return;
            {
                auto inner = state.lock();
                if (inner->generation != generation || inner->phase != "anonymous")
                    return;
                inner->error = store_error_code(result.error());
                ++inner->revision;
            }
            state.emit();
        }).detach();
    }
}

// Signs out in memory first and leaves the vault and the service to a detached thread. The
// returned ticket lets the caller wait for the deletion; it is null when the state is already
// disposed.
std::pair<Snapshot, std::shared_ptr<VaultTicket>> AccountState::begin_logout() const
{
    std::shared_ptr<VaultTicket> ticket;
    std::optional<Credentials> taken;
    AccountJob job;
    {
        auto inner = lock();
        if (inner->phase == "disposed") {
            Snapshot current = snapshot_locked(*inner);
            return { current, nullptr };
        }
        if (inner->job) {
            inner->job->cancel_flag->store(true, std::memory_order_release);
            inner->job.reset();
        }
        // start() below raises the generation again, so from 7 the sign-out job gets id 9.
        ++inner->generation;
        ++inner->revision;
        inner->phase = "anonymous";
        inner->error.reset();
        // Taken out of the state before it is cleared, because the service still needs them to end
        // the session.
        taken = std::exchange(inner->credentials, std::nullopt);
        ticket = forget_locked(*inner);
        // The job was cleared and disposal ruled out under this same lock, so start() returns a
        // job.
        job = *start(*inner, JobKind::SignOut, Language::zh);
    }
    if (m_shared->store)
        (void)m_shared->store->delete_last_email();
    Snapshot signed_out = emit();

    std::thread([state = *this, ticket, taken = std::move(taken), job]() mutable {
        // The local deletion is awaited before the service is called, so a slow network cannot
        // delay it.
        auto forgotten = ticket->wait();
        bool service_failed = false;
        // check() returns nothing for a current job, hence the negation. A cancelled or disposed
        // sign-out skips the service call.
        if (!state.check(job) && taken && state.m_shared->services)
            service_failed = !state.m_shared->services->logout(job.region, *taken).has_value();
        // Dropped as soon as the call is over, before waiting for the lock.
        taken.reset();
        {
            auto inner = state.lock();
            if (inner->phase == "disposed" || !current(*inner, job))
                return;
            inner->job.reset();
            // A failed deletion outranks a failed service call, as there is room for one code and
            // this one concerns the credential left on the device.
            if (!forgotten)
                inner->error = store_error_code(forgotten.error());
            else if (service_failed)
                inner->error = std::string_view("reader.account.logout-failed");
            else
                inner->error.reset();
            ++inner->revision;
        }
        state.emit();
    }).detach();
    return { signed_out, ticket };
}

} // namespace velm::account
