#include "account/error_codes.h"

#include <array>
#include <utility>

namespace velm::account {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array server_codes{
    Row{"email_taken", reason::email_taken},
    Row{"email_already_registered", reason::email_taken},
    Row{"invalid_otp", reason::otp_invalid},
    Row{"otp_expired", reason::otp_invalid},
    Row{"invalid_otp_code", reason::otp_invalid},
    Row{"otp_max_attempts", reason::otp_invalid},
    Row{"otp_attempts_exceeded", reason::otp_invalid},
    Row{"invalid_or_expired_otp", reason::otp_invalid},
    Row{"rate_limited", reason::rate_limited},
    Row{"otp_cooldown", reason::rate_limited},
    Row{"too_many_requests", reason::rate_limited},
    Row{"invalid_phone", reason::phone_invalid},
    Row{"invalid_email", reason::email_invalid},
    Row{"email_suppressed", reason::email_invalid},
    Row{"weak_password", reason::password_invalid},
    Row{"invalid_password", reason::password_invalid},
    Row{"same_password", reason::same_password},
    Row{"session_error", reason::service_unavailable},
    Row{"sms_unavailable", reason::service_unavailable},
    Row{"otp_unavailable", reason::service_unavailable},
    Row{"storage_unavailable", reason::service_unavailable},
    Row{"sms_delivery_failed", reason::service_unavailable},
    Row{"mail_delivery_failed", reason::service_unavailable},
    Row{"password_reset_failed", reason::service_unavailable},
    Row{"otp_delivery_unavailable", reason::service_unavailable},
    Row{"password_changed_sessions_pending", reason::service_unavailable},
    Row{"step_up_required", reason::step_up_required},
    Row{"consent_required", reason::consent_required},
    Row{"phone_already_bound", reason::phone_taken},
    Row{"email_not_confirmed", reason::email_not_confirmed},
    Row{"invalid_credentials", reason::credentials_invalid},
    Row{"phone_binding_required", reason::phone_binding_required},
    Row{"phone_verification_required", reason::phone_binding_required},
    Row{"otp_delivery_uncertain", reason::otp_delivery_uncertain},
    Row{"password_signup_required", reason::password_signup_required},
};

bool one_of(Action action, std::initializer_list<Action> actions)
{
    for (Action candidate : actions)
        if (candidate == action)
            return true;
    return false;
}

} // namespace

std::optional<std::string_view> server_code_reason(std::string_view server_code)
{
    for (const auto& [code, mapped] : server_codes)
        if (code == server_code)
            return mapped;
    return std::nullopt;
}

std::string_view status_reason(Action action, int status)
{
    using enum Action;
    if (status == 428)
        return reason::step_up_required;
    if (status == 429)
        return reason::rate_limited;
    if (status >= 500 && status <= 599)
        return reason::service_unavailable;
    if (one_of(action, {otp_verify, register_complete, bind_phone_complete, reset_password_complete})
        && (status == 400 || status == 401 || status == 422))
        return reason::otp_invalid;
    if (one_of(action, {login, bind_phone_send}) && status == 401)
        return reason::credentials_invalid;
    if (one_of(action, {register_precheck, register_email_otp_send}) && status == 409)
        return reason::email_taken;
    if (one_of(action, {bind_phone_send, register_phone_otp_send}) && status == 409)
        return reason::phone_taken;
    if (status == 401 || status == 403)
        return reason::revoked;
    return reason::request_rejected;
}

bool retain_candidate(std::string_view code)
{
    return code == reason::rate_limited || code == reason::network_temporary || code == reason::service_unavailable;
}

} // namespace velm::account
