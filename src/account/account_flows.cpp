/*
 * Runs the account commands: browser, one-time-code and password sign-in, registration, password
 * reset, phone binding, sign-out and region switch. A flow command checks its arguments, changes
 * the shared Inner under the lock, emits a snapshot and returns it while a detached thread talks
 * to the service. A newer command can overtake that thread, so it changes the state only while its
 * job is still current. Sign-ins meet in finish_sign_in, which stores the credential before
 * publishing it; other steps end in step_done or code_sent. A reason code returned by the work
 * ends the job through fail.
 */
#include "account/account_flows.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "account/error_codes.h"
#include "account/service_client.h"
#include "account/service_client_checks.h"

namespace velm::account {

namespace checks = client_checks;

// Moving a short string copies its characters out of the inline buffer, so the source is wiped or
// it would keep a copy of the secret.
SecretText::SecretText(SecretText&& other) noexcept
    : m_text(std::move(other.m_text))
{
    other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    // Without this test a self-assignment would wipe the text it should keep. The old text is
    // cleansed before the move, because the string's own assignment may release that buffer with
    // its contents intact.
    if (this != &other) {
        wipe();
        m_text = std::move(other.m_text);
        other.wipe();
    }
    return *this;
}

// OPENSSL_cleanse is not optimised away as a plain fill before a clear could be. The clear comes
// last and only sets the length to zero.
void SecretText::wipe()
{
    // The whole buffer, so a short text kept inline is covered too.
    OPENSSL_cleanse(m_text.data(), m_text.capacity());
    m_text.clear();
}

namespace {

using Code = std::optional<std::string_view>;

// An empty region list enables nothing, so callers refuse with configuration_required until
// regions are known.
bool enabled(const Inner& inner, Region region)
{
    return std::find(inner.regions.begin(), inner.regions.end(), region) != inner.regions.end();
}

// Absent and empty hashes both become nullopt, so the service calls see one form of "none". The
// view points into the vault's own string and must not outlive it.
std::optional<std::string_view> did_hash(const AccountState& state)
{
    const auto& did = state.vault().did_hash();
    if (did && !did->empty())
        return std::string_view(*did);
    return std::nullopt;
}

// Runs `body` on a job thread of its own, after the forget the admission
// started; a reason code it returns ends the job through `fail`.
void run_job(const AccountState& state, const AccountJob& job, std::shared_ptr<VaultTicket> forgetting,
    std::function<Code()> body)
{
    // State and job are captured by value because the thread is detached and outlives the caller.
    // Waiting for the forget first means the removal of the old credential has ended before the
    // body can store a new one.
    std::thread([state, job, forgetting = std::move(forgetting), body = std::move(body)] {
        if (forgetting)
            (void)forgetting->wait();
        // An empty result means the body has already ended the job itself, or found it overtaken,
        // so nothing is left to do here.
        if (auto code = body())
            state.fail(job, *code);
    }).detach();
}

// The end of every sign-in: the identity (asked for when the answer had
// none), the stored credential, then the signed-in state.
Code finish_sign_in(const AccountState& state, const AccountJob& job, Tokens tokens, std::optional<Identity> identity)
{
    if (auto stale = state.check(job))
        return stale;
    // The browser exchange arrives here without an identity; the other sign-ins pass on what their
    // answer held.
    if (!identity) {
        auto asked = state.services()->me(job.region, tokens.access_token);
        if (!asked)
            return asked.error().code;
        identity = std::move(*asked);
    }
    // Checked again because the identity request takes time, in which the user may have cancelled.
    // Without this, an overtaken job could go on to write its credential.
    if (auto stale = state.check(job))
        return stale;
    // Stored before the state says signed in: a failure ends the job with its code, while a notice
    // does not stop the sign-in and travels on with it.
    auto stored = state.persist(job, tokens, *identity, false);
    if (stored.failure)
        return stored.failure;
    return state.authenticated(job, Credentials{std::move(tokens), std::move(*identity)}, stored.notice);
}

// A code went out: the job ends in `phase` with where it went and the cooldown.
void code_sent(const AccountState& state, const AccountJob& job, std::string_view phase,
    std::optional<std::string> masked, std::uint64_t cooldown)
{
    {
        // The test and the changes share one hold of the lock, so no other command can slip in
        // between. An overtaken job changes nothing and emits nothing.
        auto inner = state.lock();
        if (!AccountState::current(*inner, job))
            return;
        // With the job cleared, the next command finds no running job that it would have to
        // respect or invalidate.
        inner->job.reset();
        inner->otp_target_masked = std::move(masked);
        inner->cooldown_seconds = cooldown;
        inner->phase = phase;
        inner->error.reset();
        ++inner->revision;
    }
    // The block above has released the lock by now. Every emit in these flows is made without it.
    state.emit();
}

// A step without a sign-in ended well: the job ends in `phase`.
void step_done(const AccountState& state, const AccountJob& job, std::string_view phase)
{
    {
        // Same pattern as code_sent, but the masked target and the cooldown keep their values.
        auto inner = state.lock();
        if (!AccountState::current(*inner, job))
            return;
        inner->job.reset();
        inner->phase = phase;
        inner->error.reset();
        ++inner->revision;
    }
    state.emit();
}

// The admission shared by the flows of `prepare_auth_job`: `on_start` fills
// the code fields under the lock, `body` runs on the job thread.
Snapshot admit(const AccountState& state, const FlowArgs& args, JobKind kind, bool forget_first,
    const std::function<void(Inner&)>& on_start, std::function<Code(const AccountJob&)> body)
{
    // Declared outside the block because the job and the forget ticket are needed after the lock
    // is released.
    std::optional<AdmittedJob> admitted;
    {
        auto inner = state.lock();
        admitted = state.prepare_auth_job(*inner, args.region, args.language, kind, forget_first);
        if (!admitted) {
            // Worked out while the lock is still held, since Inner must not be read after the
            // unlock. A refusal that left an error is emitted; one without an error, or in the
            // disposed phase, only returns the current snapshot.
            bool report = inner->error.has_value() && inner->phase != "disposed";
            inner.unlock();
            return report ? state.emit() : state.snapshot();
        }
        // Runs in the same hold as the admission, so nobody sees the new job with the code fields
        // of an earlier one.
        on_start(*inner);
    }
    // Emitted before the thread exists, so the start is announced ahead of any result. This
    // snapshot is also the command's return value.
    Snapshot started = state.emit();
    AccountJob job = admitted->job;
    run_job(state, job, std::move(admitted->forgetting), [body = std::move(body), job] { return body(job); });
    return started;
}

// Reads `language` for the commands that refuse a bad one.
std::optional<Language> read_language(const std::optional<std::string>& text)
{
    // A missing language counts as zh, while a text that parse_language rejects stays nullopt and
    // is refused by the caller.
    return text ? parse_language(*text) : Language::zh;
}

// Resets the state for a bad language or region text of `account_sign_in`.
void reset_for_bad_argument(Inner& inner)
{
    // Harsher than a region mismatch, which only records an error: the running job is invalidated
    // and the credentials in memory are dropped.
    AccountState::invalidate(inner);
    inner.credentials.reset();
    inner.phase = "anonymous";
    inner.error = reason::configuration_required;
}

} // namespace

Snapshot account_sign_in(const AccountState& state, const SignInArgs& args)
{
    // The link is read before the lock is taken. When there is one, its region decides and
    // args.region is not looked at.
    std::optional<Region> link_region;
    if (args.original_service_url) {
        link_region = original_service_region(*args.original_service_url);
        if (!link_region)
            return state.record_error("reader.account.original-service-invalid");
    }
    AccountJob job;
    std::shared_ptr<VaultTicket> forgetting;
    bool resolve = false;
    {
        auto inner = state.lock();
        if (inner->phase == "disposed")
            return state.snapshot_of(*inner);
        // Asking again during a sign-in or another step returns the state as it is. Only a running
        // sign-out gives way to the new sign-in.
        if (inner->job) {
            if (inner->job->kind != JobKind::SignOut)
                return state.snapshot_of(*inner);
            AccountState::invalidate(*inner);
        }
        // Releases the lock that the enclosing block holds, so a caller must return its result at
        // once and not touch inner again.
        auto record = [&](std::string_view code) {
            inner->error = code;
            ++inner->revision;
            inner.unlock();
            return state.emit();
        };
        auto language = read_language(args.language);
        if (!language) {
            reset_for_bad_argument(*inner);
            inner.unlock();
            return state.emit();
        }
        // A credential in memory or in the vault ties the account to its current region. A link or
        // argument naming another region is then refused as a mismatch, not followed.
        const bool pinned = inner->credentials.has_value() || inner->vault_occupied;
        if (link_region) {
            if (pinned && *link_region != inner->region)
                return record("reader.account.original-service-mismatch");
            inner->region = *link_region;
        } else {
            std::optional<Region> given;
            if (args.region) {
                given = parse_region(*args.region);
                if (!given) {
                    reset_for_bad_argument(*inner);
                    inner.unlock();
                    return state.emit();
                }
            }
            if (pinned) {
                if (given && *given != inner->region)
                    return record("reader.account.original-service-mismatch");
            } else {
                // With nothing pinned, a different region starts afresh: older jobs are
                // invalidated and an earlier phase does not carry over.
                if (given && *given != inner->region) {
                    AccountState::invalidate(*inner);
                    inner->region = *given;
                    inner->credentials.reset();
                    inner->phase = "anonymous";
                }
                // A current region that is not on offer falls back to the first one that is. An
                // empty list is left alone here and refused by the check below.
                if (!enabled(*inner, inner->region) && !inner->regions.empty())
                    inner->region = inner->regions.front();
                // Only an unpinned sign-in without a link lets the service choose the region,
                // which the thread asks for before opening the browser.
                resolve = true;
            }
        }
        // This comes before the forget, so a sign-in that cannot start does not cost the user the
        // stored credential.
        if (!enabled(*inner, inner->region) || !state.services_ready() || !state.services())
            return record(reason::configuration_required);
        // The forget and the new job begin in one hold of the lock; the thread waits on the ticket
        // before it goes on.
        forgetting = state.forget_locked(*inner);
        auto started = AccountState::start(*inner, JobKind::BrowserSignIn, *language);
        if (!started)
            return state.snapshot_of(*inner);
        job = *started;
    }
    Snapshot authorizing = state.emit();

    const bool service_link = link_region.has_value();
    const auto screen = args.screen;
    // The lambda is mutable because its own copy of the job takes over the region and language
    // that the service answers.
    std::thread([state, job, forgetting, resolve, service_link, screen]() mutable {
        if (forgetting)
            (void)forgetting->wait();
        if (resolve) {
            auto answered = state.services()->resolve_service(job.region, job.language);
            // The request ran without the lock, so the job may have been cancelled meanwhile. That
            // is looked at before the answer, so a cancelled job does not report a service error.
            if (state.check(job)) {
                state.fail(job, cancelled_code);
                return;
            }
            if (!answered) {
                state.fail(job, answered.error().code);
                return;
            }
            {
                // Tested once more under the lock, since the state can change between the check
                // above and this point.
                auto inner = state.lock();
                if (inner->phase == "disposed" || !AccountState::current(*inner, job))
                    return;
                // The service may name a region that this configuration does not offer; the
                // sign-in then ends before any browser opens.
                if (!enabled(*inner, answered->first)) {
                    inner.unlock();
                    state.fail(job, reason::configuration_required);
                    return;
                }
                // The answer goes into the shared state, the job recorded there and the thread's
                // own copy below. All three must agree, as the later requests use job.region.
                inner->region = answered->first;
                inner->job->region = answered->first;
                inner->job->language = answered->second;
            }
            job.region = answered->first;
            job.language = answered->second;
        }
        if (auto code = authorize(state, job, service_link, screen))
            state.fail(job, *code);
    }).detach();
    return authorizing;
}

// The browser half of the sign-in. It returns a reason code for the caller to pass to fail, or
// what finish_sign_in returns once the code has been exchanged.
Code authorize(const AccountState& state, const AccountJob& job, bool service_link,
    std::optional<AuthorizationScreen> screen)
{
    if (auto stale = state.check(job))
        return stale;
    // Opened before the URL is built, because the redirect address carries the listener's port,
    // and so that the browser cannot call back before something listens.
    auto listener = CallbackListener::open();
    if (!listener)
        return listener.error();
    const std::string redirect = redirect_uri(listener->port());
    // 300 seconds, five minutes, counted from before the browser opens. The steady clock keeps a
    // change of the system time from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    auto pkce = make_pkce();
    if (!pkce)
        return pkce.error();
    const std::string url = authorization_url(job.region, redirect, *pkce, job.language, service_link, screen);
    // Last look before something visible happens: a cancelled sign-in should not open a browser
    // page.
    if (auto stale = state.check(job))
        return stale;
    if (auto failed = state.open_browser(url, *job.cancel_flag))
        return failed;
    // Receives the expected state value, the cancel flag and the deadline, so the thread is not
    // left waiting for a browser that never returns.
    auto code = listener->wait(pkce->state, *job.cancel_flag, deadline);
    if (!code)
        return code.error();
    {
        auto inner = state.lock();
        // The code may arrive just as the job is overtaken. Testing and setting the phase in one
        // hold keeps an old job from showing "exchanging" over a newer state.
        if (!AccountState::current(*inner, job))
            return cancelled_code;
        inner->phase = "exchanging";
        ++inner->revision;
    }
    state.emit();
    if (auto stale = state.check(job))
        return stale;
    // OAuth requires the same redirect address here as in the authorization request, and the
    // verifier must belong to the challenge sent with it.
    auto tokens = state.services()->exchange(job.region, *code, pkce->verifier, redirect);
    // Wiped before the result is examined, so a failed exchange clears the verifier too.
    pkce->wipe_verifier();
    if (!tokens)
        return tokens.error().code;
    return finish_sign_in(state, job, std::move(*tokens), std::nullopt);
}

// Sends a one-time code for signing in. Nothing is forgotten at this stage, so a stored credential
// stays until the code is verified.
Snapshot account_send_otp(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    AccountJob job;
    {
        auto inner = state.lock();
        if (inner->phase == "disposed")
            return state.snapshot_of(*inner);
        if (inner->job) {
            // A send or verify already under way is left to finish and its state returned; a job
            // of another kind is invalidated.
            if (inner->job->kind == JobKind::OtpSend || inner->job->kind == JobKind::OtpVerify)
                return state.snapshot_of(*inner);
            AccountState::invalidate(*inner);
        }
        // Like record in account_sign_in, this releases the lock, so its result has to be returned
        // at once.
        auto refuse = [&] {
            inner->error = reason::configuration_required;
            ++inner->revision;
            inner.unlock();
            return state.emit();
        };
        auto language = read_language(args.language);
        if (!language)
            return refuse();
        if (args.region) {
            auto given = parse_region(*args.region);
            if (!given)
                return refuse();
            // While credentials are held, a different region is ignored without an error and the
            // current one stays in use.
            if (*given != inner->region && !inner->credentials)
                inner->region = *given;
        }
        if (!enabled(*inner, inner->region) || !state.services_ready() || !state.services())
            return refuse();
        inner->otp_email = email;
        job = *AccountState::start(*inner, JobKind::OtpSend, *language);
    }
    Snapshot sending = state.emit();
    // The null ticket means there is no forget to wait for. A send that ends after its job was
    // overtaken has no effect, because step_done tests the job under the lock.
    run_job(state, job, nullptr, [state, job, email]() -> Code {
        auto sent = state.services()->send_otp(job.region, email, job.language);
        if (!sent)
            return sent.error().code;
        step_done(state, job, "otp_sent");
        return std::nullopt;
    });
    return sending;
}

// Signs in with the code that was sent. Email and code are both checked before the lock, so bad
// input does not disturb a running job.
Snapshot account_verify_otp(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    const std::string code(checks::trim(args.code));
    if (!checks::valid_code(code))
        return state.record_error(reason::otp_invalid);
    AccountJob job;
    std::shared_ptr<VaultTicket> forgetting;
    {
        auto inner = state.lock();
        if (inner->phase == "disposed")
            return state.snapshot_of(*inner);
        if (inner->job) {
            // Only another verify is respected. A send still under way is invalidated, as the user
            // already has a code to enter.
            if (inner->job->kind == JobKind::OtpVerify)
                return state.snapshot_of(*inner);
            AccountState::invalidate(*inner);
        }
        auto refuse = [&] {
            inner->error = reason::configuration_required;
            ++inner->revision;
            inner.unlock();
            return state.emit();
        };
        auto language = read_language(args.language);
        if (!language)
            return refuse();
        // A region text that cannot be parsed is ignored here and the current region kept, whereas
        // account_send_otp refuses it.
        if (auto given = args.region ? parse_region(*args.region) : std::nullopt;
            given && *given != inner->region && !inner->credentials)
            inner->region = *given;
        if (!enabled(*inner, inner->region) || !state.services_ready() || !state.services())
            return refuse();
        // The forget is skipped only when no credentials are held, the vault is not marked
        // occupied and its emptiness is confirmed. An unconfirmed vault counts as possibly
        // occupied.
        if (inner->credentials || inner->vault_occupied || !inner->vault_empty_confirmed)
            forgetting = state.forget_locked(*inner);
        inner->otp_email = email;
        job = *AccountState::start(*inner, JobKind::OtpVerify, *language);
    }
    Snapshot verifying = state.emit();
    const bool opt_in = args.product_updates_opt_in;
    run_job(state, job, std::move(forgetting), [state, job, email, code, opt_in]() -> Code {
        // Waiting for the forget may have taken a while; a job cancelled meanwhile must not use up
        // the code.
        if (auto stale = state.check(job))
            return stale;
        auto signed_in = state.services()->verify_otp(job.region, email, code, opt_in);
        if (!signed_in)
            return signed_in.error().code;
        return finish_sign_in(state, job, std::move(signed_in->tokens), std::move(signed_in->identity));
    });
    return verifying;
}

Snapshot account_password_login(const AccountState& state, FlowArgs args)
{
    // std::function needs a closure that can be copied, while SecretText is moved. The shared
    // pointer lets all copies refer to one buffer, so a single wipe clears the password for all of
    // them.
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_sign_in_password(password->view()))
        return state.record_error(reason::credentials_invalid);
    std::string identifier;
    {
        auto inner = state.lock();
        // A local choice that only decides how the identifier is normalised. Inner's region is
        // left alone here, and admit is handed the region argument itself.
        Region region = inner->region;
        if (auto given = args.region ? parse_region(*args.region) : std::nullopt; given && !inner->credentials)
            region = *given;
        std::string_view fault;
        auto normalized = checks::normalize_login_identifier(region == Region::domestic, args.identifier, fault);
        if (!normalized) {
            // Released first, because record_error is called without the lock throughout these
            // flows.
            inner.unlock();
            return state.record_error(fault);
        }
        identifier = std::move(*normalized);
    }
    // The identifier may also be something other than an email, in which case otp_email is emptied
    // and does not keep an older address.
    const bool is_email = checks::valid_email(identifier);
    // The true asks for the stored credential to be forgotten first, as this flow ends in a new
    // sign-in. The first lambda may capture by reference because admit calls it before returning;
    // the second runs on the thread and holds copies.
    return admit(
        state, args, JobKind::PasswordSignIn, true,
        [&](Inner& inner) {
            inner.otp_email = is_email ? std::optional<std::string>(identifier) : std::nullopt;
            inner.otp_target_masked.reset();
            inner.cooldown_seconds.reset();
        },
        [state, identifier, password](const AccountJob& job) -> Code {
            if (auto stale = state.check(job))
                return stale;
            auto signed_in = state.services()->password_login(job.region, identifier, password->view(), did_hash(state));
            // Wiped as soon as the request is over, whether or not it succeeded.
            password->wipe();
            if (!signed_in)
                return signed_in.error().code;
            return finish_sign_in(state, job, std::move(signed_in->tokens), std::move(signed_in->identity));
        });
}

Snapshot account_register_precheck(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_password(password->view()))
        return state.record_error(reason::password_invalid);
    // False, since a precheck yields no sign-in and so gives no reason to give up the stored
    // credential.
    return admit(
        state, args, JobKind::RegisterPrecheck, false,
        [&](Inner& inner) {
            inner.otp_email = email;
            inner.otp_target_masked.reset();
            inner.cooldown_seconds.reset();
        },
        [state, email, password](const AccountJob& job) -> Code {
            auto checked = state.services()->register_precheck(job.region, email, password->view());
            password->wipe();
            if (!checked)
                return checked.error().code;
            // No code goes out in this step, so there is no target or cooldown to record, just the
            // phase that lets the phone step begin.
            step_done(state, job, "register_phone_ready");
            return std::nullopt;
        });
}

Snapshot account_register_phone_otp_send(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    // A missing phone is treated like an empty one, so both take the same path through the
    // normaliser.
    auto phone = checks::normalize_cn_phone(args.phone.value_or(""));
    if (!phone)
        return state.record_error(reason::phone_invalid);
    // Only the email is set at the start; the masked target and cooldown of an earlier send stay
    // until code_sent replaces them.
    return admit(
        state, args, JobKind::RegisterSendCode, false, [&](Inner& inner) { inner.otp_email = email; },
        [state, email, phone = *phone](const AccountJob& job) -> Code {
            auto sent = state.services()->register_send_phone_otp(job.region, email, phone, job.language);
            if (!sent)
                return sent.error().code;
            // The masked target may be absent and is then stored as absent. The email variant of
            // this step puts the address there instead.
            code_sent(state, job, "register_code_sent", sent->target_masked, sent->cooldown_seconds);
            return std::nullopt;
        });
}

Snapshot account_register_email_otp_send(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_password(password->view()))
        return state.record_error(reason::password_invalid);
    const bool opt_in = args.product_updates_opt_in;
    const bool consent = args.cross_border_consent;
    return admit(
        state, args, JobKind::RegisterSendCode, false, [&](Inner& inner) { inner.otp_email = email; },
        [state, email, password, opt_in, consent](const AccountJob& job) -> Code {
            auto sent = state.services()->register_send_email_otp(job.region, email, password->view(), opt_in,
                                                                   consent, job.language);
            password->wipe();
            if (!sent)
                return sent.error().code;
            // When the service returns no masked target, the user's own address is shown in its
            // place.
            code_sent(state, job, "register_code_sent", sent->target_masked.value_or(email), sent->cooldown_seconds);
            return std::nullopt;
        });
}

Snapshot account_register_complete(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_password(password->view()))
        return state.record_error(reason::password_invalid);
    const std::string code(checks::trim(args.code));
    if (!checks::valid_code(code))
        return state.record_error(reason::otp_invalid);
    // Must outlive the lock block, because the job's closure takes a copy of it further down.
    std::optional<std::string> phone;
    {
        auto inner = state.lock();
        Region region = inner->region;
        if (auto given = args.region ? parse_region(*args.region) : std::nullopt; given && !inner->credentials)
            region = *given;
        if (args.phone)
            phone = checks::normalize_cn_phone(*args.phone);
        // Only the domestic region insists on a phone. Elsewhere one that is missing or cannot be
        // normalised is left out of the request without an error.
        if (region == Region::domestic && !phone) {
            inner.unlock();
            return state.record_error(reason::phone_invalid);
        }
    }
    const bool opt_in = args.product_updates_opt_in;
    const bool consent = args.cross_border_consent;
    return admit(
        state, args, JobKind::RegisterComplete, true, [&](Inner& inner) { inner.otp_email = email; },
        [state, email, password, phone, code, opt_in, consent](const AccountJob& job) -> Code {
            if (auto stale = state.check(job))
                return stale;
            // A view into the phone captured by this closure, so it stays valid for the whole
            // request.
            std::optional<std::string_view> sent_phone;
            if (phone)
                sent_phone = *phone;
            auto signed_in = state.services()->register_complete(job.region, email, password->view(), sent_phone, code,
                                                                 opt_in, consent, did_hash(state), job.language);
            password->wipe();
            if (!signed_in)
                return signed_in.error().code;
            return finish_sign_in(state, job, std::move(signed_in->tokens), std::move(signed_in->identity));
        });
}

Snapshot account_reset_password_send(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    // Asking for a reset code leaves the stored credential alone; only
    // account_reset_password_complete has it forgotten.
    return admit(
        state, args, JobKind::ResetSendCode, false,
        [&](Inner& inner) {
            inner.otp_email = email;
            inner.otp_target_masked.reset();
            inner.cooldown_seconds.reset();
        },
        [state, email](const AccountJob& job) -> Code {
            auto sent = state.services()->reset_password_send(job.region, email, job.language);
            if (!sent)
                return sent.error().code;
            // Records the target and the cooldown that on_start cleared, so a failed send leaves
            // both empty and not at the values of an earlier one.
            code_sent(state, job, "reset_code_sent", sent->target_masked.value_or(email), sent->cooldown_seconds);
            return std::nullopt;
        });
}

Snapshot account_reset_password_complete(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    const std::string code(checks::trim(args.code));
    if (!checks::valid_code(code))
        return state.record_error(reason::otp_invalid);
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_password(password->view()))
        return state.record_error(reason::password_invalid);
    return admit(
        state, args, JobKind::ResetComplete, true, [&](Inner& inner) { inner.otp_email = email; },
        [state, email, code, password](const AccountJob& job) -> Code {
            if (auto stale = state.check(job))
                return stale;
            const auto& services = *state.services();
            auto reset = services.reset_password_complete(job.region, email, code, password->view(), did_hash(state));
            if (!reset)
                return reset.error().code;
            // Looked at between the two requests, so a job cancelled during the reset does not go
            // on to log in.
            if (auto stale = state.check(job))
                return stale;
            // A successful reset may come back without a sign-in. The new password is then used
            // for an ordinary login, which is why it is not wiped straight after the first
            // request.
            std::optional<SignIn> signed_in = std::move(*reset);
            if (!signed_in) {
                auto login = services.password_login(job.region, email, password->view(), did_hash(state));
                if (!login)
                    return login.error().code;
                signed_in = std::move(*login);
            }
            password->wipe();
            return finish_sign_in(state, job, std::move(signed_in->tokens), std::move(signed_in->identity));
        });
}

// Uses the sign-in rule for the password, as this is an existing account's password and not a new
// one being chosen.
Snapshot account_bind_phone_send(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_sign_in_password(password->view()))
        return state.record_error(reason::credentials_invalid);
    auto phone = checks::normalize_cn_phone(args.phone.value_or(""));
    if (!phone)
        return state.record_error(reason::phone_invalid);
    // The credential is kept at this point; the flow that completes the binding asks for it to be
    // forgotten.
    return admit(
        state, args, JobKind::BindPhoneSend, false, [&](Inner& inner) { inner.otp_email = email; },
        [state, email, password, phone = *phone](const AccountJob& job) -> Code {
            auto sent = state.services()->bind_phone_send(job.region, email, password->view(), phone, job.language);
            password->wipe();
            if (!sent)
                return sent.error().code;
            code_sent(state, job, "bind_phone_code_sent", sent->target_masked, sent->cooldown_seconds);
            return std::nullopt;
        });
}

// Finishes the binding and signs the user in. All four inputs are checked before admission, so a
// typing error neither starts a job nor forgets the stored credential.
Snapshot account_bind_phone_complete(const AccountState& state, FlowArgs args)
{
    const std::string email(checks::trim(args.email));
    if (!checks::valid_email(email))
        return state.record_error(reason::email_invalid);
    auto password = std::make_shared<SecretText>(std::move(args.password));
    if (!checks::valid_sign_in_password(password->view()))
        return state.record_error(reason::credentials_invalid);
    auto phone = checks::normalize_cn_phone(args.phone.value_or(""));
    if (!phone)
        return state.record_error(reason::phone_invalid);
    const std::string code(checks::trim(args.code));
    if (!checks::valid_code(code))
        return state.record_error(reason::otp_invalid);
    return admit(
        state, args, JobKind::BindPhoneComplete, true, [&](Inner& inner) { inner.otp_email = email; },
        [state, email, password, phone = *phone, code](const AccountJob& job) -> Code {
            if (auto stale = state.check(job))
                return stale;
            const auto& services = *state.services();
            auto bound = services.bind_phone_complete(job.region, email, password->view(), phone, code, did_hash(state),
                                                      job.language);
            if (!bound)
                return bound.error().code;
            if (auto stale = state.check(job))
                return stale;
            // As with the reset, the service may bind the phone without returning a sign-in. The
            // same password then logs in, so its wipe waits until after that request.
            std::optional<SignIn> signed_in = std::move(*bound);
            if (!signed_in) {
                auto login = services.password_login(job.region, email, password->view(), did_hash(state));
                if (!login)
                    return login.error().code;
                signed_in = std::move(*login);
            }
            password->wipe();
            return finish_sign_in(state, job, std::move(signed_in->tokens), std::move(signed_in->identity));
        });
}

Snapshot account_logout(const AccountState& state)
{
    // begin_logout returns its snapshot together with a ticket for the vault work. Unlike the
    // flows above, this command waits on the calling thread, so it must not run where blocking is
    // a problem.
    auto [signed_out, ticket] = state.begin_logout();
    if (ticket) {
        auto forgotten = ticket->wait();
        // The error is reported with the revision of this sign-out, which ties it to the state it
        // belongs to.
        if (!forgotten)
            state.report_clear_error(signed_out.revision, forgotten.error());
    }
    // Read afresh, because the state may have moved on during the wait, through a reported error
    // or another command.
    return state.snapshot();
}

Snapshot account_set_region(const AccountState& state, std::string_view region)
{
    // Works like the sign-out: a ticket is present only if there is a forget to wait for, and its
    // failure is reported against the switch's revision.
    auto [switched, ticket] = state.begin_set_region(region);
    if (ticket) {
        auto forgotten = ticket->wait();
        if (!forgotten)
            state.report_clear_error(switched.revision, forgotten.error());
    }
    return state.snapshot();
}

// Tells which region a sign-in in this language would use, as a name. It gives nullopt both for an
// unknown language and when no region can be resolved.
std::optional<std::string_view> account_resolve_auth_region(const AccountState& state, std::string_view language)
{
    // Only these exact texts pass; "EN" or "zh-CN" gives nullopt without asking the state.
    if (language != "zh" && language != "en")
        return std::nullopt;
    auto region = state.resolve_auth_region(language);
    if (!region)
        return std::nullopt;
    return region_name(*region);
}

} // namespace velm::account
