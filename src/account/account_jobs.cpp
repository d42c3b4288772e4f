// The account state's shared job steps: admission of the password-based
// flows, the session refresh and its expiry watch, regions, and the account
// pages in the system browser.
#include <algorithm>
#include <chrono>
#include <thread>

#include "account/account_pages.h"
#include "account/account_state.h"
#include "account/error_codes.h"
#include "account/service_client.h"

namespace velm::account {

namespace {

bool enabled(const Inner& inner, Region region)
{
    return std::find(inner.regions.begin(), inner.regions.end(), region) != inner.regions.end();
}

std::uint64_t system_now()
{
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time; it reads as 0 instead.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A cached website region younger than five minutes at `now`.
std::optional<Region> fresh_cache(const std::optional<std::pair<Region, std::int64_t>>& cached, std::uint64_t now)
{
    if (!cached)
        return std::nullopt;
    std::uint64_t found = cached->second < 0 ? 0 : static_cast<std::uint64_t>(cached->second);
    // A clock set back after the entry was stored gives age 0 rather than wrapping round: found at
    // 10000 and read at 4000, the entry still counts as fresh. An age equal to the limit is
    // already stale.
    std::uint64_t age = now > found ? now - found : 0;
    if (age >= static_cast<std::uint64_t>(website_region_ttl_ms))
        return std::nullopt;
    return cached->first;
}

} // namespace

// The services' clock wins when services exist, so expiry checks and cache ages are measured on
// one clock.
std::uint64_t AccountState::now() const
{
    return m_shared->services ? m_shared->services->now() : system_now();
}

std::optional<std::string_view> AccountState::open_browser(const std::string& url, const std::atomic<bool>& cancel) const
{
    if (m_shared->open_browser)
        return m_shared->open_browser(url, cancel);
    return open_system_browser(url, cancel);
}

Snapshot AccountState::record_error(std::string_view code) const
{
    {
        auto inner = lock();
        // A disposed state keeps its error and revision, and nothing is emitted.
        if (inner->phase == "disposed")
            return snapshot_locked(*inner);
        inner->error = code;
        ++inner->revision;
    }
    // The block above has released the lock by now; the other methods here also emit only after
    // letting it go.
    return emit();
}

// Runs under the caller's lock, on the Inner it passes. An empty result means disposed, already
// running, refused or not started; only a refusal made here records an error.
std::optional<AdmittedJob> AccountState::prepare_auth_job(Inner& inner, const std::optional<std::string>& region,
    const std::optional<std::string>& language, JobKind kind, bool forget_first) const
{
    if (inner.phase == "disposed")
        return std::nullopt;
    // Repeating a command while its own kind of job runs leaves that job alone and records no
    // error.
    if (inner.job && inner.job->kind == kind)
        return std::nullopt;
    // A job of another kind gives way before the arguments are checked, so a request refused below
    // has still invalidated it.
    if (inner.job)
        invalidate(inner);
    auto refuse = [&inner]() -> std::optional<AdmittedJob> {
        inner.error = reason::configuration_required;
        ++inner.revision;
        return std::nullopt;
    };
    // A missing language means zh, but one that is given and does not parse is refused.
    std::optional<Language> chosen_language = language ? parse_language(*language) : Language::zh;
    if (!chosen_language)
        return refuse();
    if (region) {
        auto given = parse_region(*region);
        if (!given)
            return refuse();
        // The region moves only while no credentials are held. With a session, a different region
        // is ignored, not refused, and the flow goes on in the current one.
        if (*given != inner.region && !inner.credentials)
            inner.region = *given;
    }
    if (!enabled(inner, inner.region) || !m_shared->services_ready)
        return refuse();
    std::shared_ptr<VaultTicket> forgetting;
    // A vault not yet confirmed empty counts as occupied, so unknown contents are forgotten too.
    if (forget_first && (inner.vault_occupied || inner.credentials || !inner.vault_empty_confirmed)) {
        // Forgetting clears the code fields; the flow still needs them.
        auto otp_email = inner.otp_email;
        auto masked = inner.otp_target_masked;
        auto cooldown = inner.cooldown_seconds;
        forgetting = forget_locked(inner);
        inner.otp_email = std::move(otp_email);
        inner.otp_target_masked = std::move(masked);
        inner.cooldown_seconds = cooldown;
    }
    auto job = start(inner, kind, *chosen_language);
    if (!job)
        return std::nullopt;
    // The ticket is null when there was nothing to forget.
    return AdmittedJob{std::move(*job), std::move(forgetting)};
}

// With a generation, as from the expiry watch, the refresh runs only if that session is still
// current and authenticated: a call for 7 that finds 8 changes nothing. Without one, any state
// that is not disposed will do. A running job blocks both.
Snapshot AccountState::refresh_for_generation(std::optional<std::uint64_t> generation) const
{
    AccountJob job;
    Credentials held;
    {
        auto inner = lock();
        bool proceed = !inner->job && (generation ? inner->generation == *generation && inner->phase == "authenticated"
                                                  : inner->phase != "disposed");
        if (!proceed)
            return snapshot_locked(*inner);
        if (!inner->credentials) {
            inner->error = std::string_view("reader.account.authentication-required");
            ++inner->revision;
            // This return is still inside the locked block, so the lock has to be dropped by hand
            // before emitting.
            inner.unlock();
            return emit();
        }
        // Copied under the lock, because the job thread reads them later, when a region change may
        // have reset the originals.
        held = *inner->credentials;
        job = *start(*inner, JobKind::Refresh, Language::zh);
    }
    // Emitted before the thread starts, so the refreshing snapshot is out before the job can
    // report an outcome.
    Snapshot refreshing = emit();
    // The copied state holds the shared data until the rotation ends, so the detached thread never
    // outlives what it uses.
    std::thread([state = *this, job, held = std::move(held)] {
        if (auto code = state.rotate(job, held.tokens.refresh_token, held.identity))
            state.fail(job, *code);
    }).detach();
    return refreshing;
}

void AccountState::watch_expiry(std::uint64_t generation, std::int64_t expires_at) const
{
    // The watch holds the state weakly: a state that is gone ends it.
    std::weak_ptr<Shared> weak = m_shared;
    std::thread([weak, generation, expires_at] {
        for (;;) {
            std::int64_t remaining = 0;
            {
                // The strong reference lives only in this block; held through the sleep, it would
                // keep the state alive.
                auto shared = weak.lock();
                if (!shared)
                    return;
                AccountState state(std::move(shared));
                {
                    // Its own block, because the refresh below takes the same lock.
                    auto inner = state.lock();
                    if (inner->generation != generation || inner->phase != "authenticated")
                        return;
                }
                auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(state.now(), INT64_MAX));
                if (now >= expires_at) {
                    (void)state.refresh_for_generation(generation);
                    return;
                }
                remaining = expires_at - now;
            }
            // Sleeps are capped at one second so a new generation, a vanished state or a moved
            // clock is noticed soon: with 2500 ms left it sleeps about 1000, 1000 and 500.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(remaining, 1000)));
        }
    }).detach();
}

std::optional<Region> AccountState::resolve_auth_region(std::string_view language) const
{
    auto chosen = parse_language(language);
    const std::uint64_t now_ms = now();
    std::vector<Region> regions;
    std::optional<std::pair<Region, std::int64_t>> cached;
    {
        auto inner = lock();
        if (inner->phase == "disposed" || inner->regions.empty() || !m_shared->services_ready || !m_shared->services)
            return std::nullopt;
        regions = inner->regions;
        cached = inner->website_region;
    }
    if (auto region = fresh_website_region(cached, now_ms, regions))
        return region;
    // The lookup runs without the lock, on the copies taken above. An unknown language falls back
    // to zh here instead of failing.
    auto found = m_shared->services->resolve_website_region(chosen.value_or(Language::zh));
    if (!found)
        return std::nullopt;
    {
        auto inner = lock();
        // The state may have been disposed during the lookup, so it is checked again before the
        // write.
        if (inner->phase != "disposed")
            inner->website_region = std::pair{*found, static_cast<std::int64_t>(now())};
    }
    // A region that is not enabled yields none, yet stays cached, where the website opener can
    // still use it.
    if (std::find(regions.begin(), regions.end(), *found) == regions.end())
        return std::nullopt;
    return found;
}

// Looks the region up regardless of what is cached, and a failed lookup leaves the old entry and
// records no error.
void AccountState::warm_website_region() const
{
    {
        auto inner = lock();
        if (inner->phase == "disposed" || inner->regions.empty() || !m_shared->services_ready || !m_shared->services)
            return;
    }
    auto found = m_shared->services->resolve_website_region(Language::zh);
    if (!found)
        return;
    const auto found_at = static_cast<std::int64_t>(now());
    auto inner = lock();
    if (inner->phase != "disposed" && !inner->regions.empty())
        inner->website_region = std::pair{*found, found_at};
}

// Choosing the current region again changes nothing. Text that does not parse still ends the
// session, but keeps the old region and sets an error. The ticket, null if nothing had to be
// forgotten, is for the caller to wait on.
std::pair<Snapshot, std::shared_ptr<VaultTicket>> AccountState::begin_set_region(std::string_view text) const
{
    std::shared_ptr<VaultTicket> ticket;
    {
        auto inner = lock();
        auto region = parse_region(text);
        if (inner->phase == "disposed" || (region && *region == inner->region))
            return {snapshot_locked(*inner), nullptr};
        if (inner->job) {
            // The job's thread may hold this flag beyond the reset below, so it is raised first.
            inner->job->cancel_flag->store(true, std::memory_order_release);
            inner->job.reset();
        }
        // The new generation also ends the expiry watch of the old session at its next check.
        ++inner->generation;
        ++inner->revision;
        if (!inner->vault_empty_confirmed || inner->vault_occupied || inner->credentials) {
            ticket = forget_locked(*inner);
        } else {
            // With nothing to forget, the code fields that forgetting would clear are cleared
            // here.
            inner->otp_email.reset();
            inner->otp_target_masked.reset();
            inner->cooldown_seconds.reset();
        }
        inner->credentials.reset();
        inner->phase = "anonymous";
        if (region) {
            inner->region = *region;
            inner->error.reset();
        } else {
            inner->error = reason::configuration_required;
        }
    }
    return {emit(), ticket};
}

std::optional<std::string_view> AccountState::open_profile(std::string_view language) const
{
    auto chosen = parse_language(language);
    if (!chosen)
        return reason::configuration_required;
    const auto now_ms = static_cast<std::int64_t>(now());
    Region region;
    {
        auto inner = lock();
        // Expiry is tested directly because the phase can stay authenticated until the watch next
        // wakes.
        bool live = inner->credentials && inner->phase == "authenticated" && now_ms < inner->credentials->tokens.expires_at
                    && enabled(*inner, inner->region) && m_shared->services_ready;
        if (!live)
            return std::string_view("reader.account.session-rejected");
        region = inner->region;
    }
    // No job stands behind this opening, so the cancel flag stays false.
    std::atomic<bool> never{false};
    return open_browser(profile_page_url(region, *chosen), never);
}

std::optional<std::string_view> AccountState::open_password_reset(const std::optional<std::string>& region_text,
    std::string_view language) const
{
    auto chosen = parse_language(language);
    if (!chosen)
        return reason::configuration_required;
    Region region;
    {
        auto inner = lock();
        if (inner->phase == "disposed" || !m_shared->services_ready)
            return reason::configuration_required;
        // A given region serves this page only and leaves the account's region as it was; without
        // one, the current region is used. No session is needed.
        std::optional<Region> given = region_text ? parse_region(*region_text) : inner->region;
        if (!given || !enabled(*inner, *given))
            return reason::configuration_required;
        region = *given;
    }
    std::atomic<bool> never{false};
    return open_browser(reset_page_url(region, *chosen), never);
}

std::optional<std::string_view> AccountState::open_official_website(std::string_view language_text) const
{
    // Anything but "en" becomes zh, so the language alone cannot make this fail.
    const Language language = language_text == "en" ? Language::en : Language::zh;
    const std::uint64_t now_ms = now();
    std::optional<std::pair<Region, std::int64_t>> cached;
    Region current;
    {
        auto inner = lock();
        if (inner->phase == "disposed" || !m_shared->services_ready || !m_shared->services)
            return reason::configuration_required;
        cached = inner->website_region;
        current = inner->region;
    }
    // The cached region is not checked against the enabled ones, unlike in the sign-in lookup.
    std::optional<Region> region = fresh_cache(cached, now_ms);
    if (!region) {
        if (auto found = m_shared->services->resolve_website_region(language)) {
            auto inner = lock();
            if (inner->phase == "disposed")
                return cancelled_code;
            inner->website_region = std::pair{*found, static_cast<std::int64_t>(now())};
            region = found;
        } else {
            // The last resort when the lookup fails: a stale cached region first, then the
            // account's own, so there is always a page to open.
            region = cached ? cached->first : current;
        }
    }
    std::atomic<bool> never{false};
    return open_browser(website_page_url(*region, language), never);
}

} // namespace velm::account
