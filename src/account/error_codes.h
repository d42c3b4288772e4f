#pragma once

#include <optional>
#include <string_view>

namespace velm::account {

// Reason codes of the account service client. Only these static texts ever
// leave the client: nothing the server says is passed on as text.
namespace reason {
inline constexpr std::string_view configuration_required = "reader.account.configuration-required";
inline constexpr std::string_view network_temporary = "reader.account.network-temporary";
inline constexpr std::string_view response_invalid = "reader.account.response-invalid";
inline constexpr std::string_view identity_invalid = "reader.account.identity-invalid";
inline constexpr std::string_view logout_failed = "reader.account.logout-failed";
inline constexpr std::string_view request_rejected = "reader.account.request-rejected";
inline constexpr std::string_view revoked = "reader.account.revoked";
inline constexpr std::string_view rate_limited = "reader.account.rate-limited";
inline constexpr std::string_view service_unavailable = "reader.account.service-unavailable";
inline constexpr std::string_view step_up_required = "reader.account.step-up-required";
inline constexpr std::string_view otp_invalid = "reader.account.otp-invalid";
inline constexpr std::string_view credentials_invalid = "reader.account.credentials-invalid";
inline constexpr std::string_view email_taken = "reader.account.email-taken";
inline constexpr std::string_view phone_taken = "reader.account.phone-taken";
inline constexpr std::string_view email_invalid = "reader.account.email-invalid";
inline constexpr std::string_view phone_invalid = "reader.account.phone-invalid";
inline constexpr std::string_view password_invalid = "reader.account.password-invalid";
inline constexpr std::string_view same_password = "reader.account.same-password";
inline constexpr std::string_view consent_required = "reader.account.consent-required";
inline constexpr std::string_view email_not_confirmed = "reader.account.email-not-confirmed";
inline constexpr std::string_view phone_binding_required = "reader.account.phone-binding-required";
inline constexpr std::string_view otp_delivery_uncertain = "reader.account.otp-delivery-uncertain";
inline constexpr std::string_view password_signup_required = "reader.account.password-signup-required";
inline constexpr std::string_view identifier_invalid = "reader.account.identifier-invalid";
inline constexpr std::string_view service_profile_invalid = "reader.account.service-profile-invalid";
inline constexpr std::string_view service_profile_unavailable = "reader.account.service-profile-unavailable";
} // namespace reason

// A failed account operation: one of the reason codes above.
struct [[nodiscard]] Fault {
    std::string_view code;

    bool operator==(const Fault&) const = default;
};

// The closed set of requests the client makes.
enum class Action {
    me,
    login,
    logout,
    refresh,
    exchange,
    otp_send,
    otp_verify,
    register_precheck,
    register_phone_otp_send,
    register_email_otp_send,
    register_complete,
    bind_phone_send,
    bind_phone_complete,
    reset_password_send,
    reset_password_complete,
};

// The reason code a server error code stands for (exact, case-sensitive).
std::optional<std::string_view> server_code_reason(std::string_view server_code);

// The reason code of a failed status when the answer named no known code.
std::string_view status_reason(Action action, int status);

// The three codes worth keeping a stored credential for (and retrying `me` on).
bool retain_candidate(std::string_view code);

} // namespace velm::account
