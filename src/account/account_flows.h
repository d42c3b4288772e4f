#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.h"
#include "account/browser_sign_in.h"

namespace velm::account {

// A password from the moment a command copies it until its job ends; the
// bytes are overwritten before the memory goes back, moves included.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text)
        : m_text(std::move(text))
    {
    }
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    std::string_view view() const { return m_text; }
    void wipe();

private:
    std::string m_text;
};

// The arguments of the account commands, by their IPC keys. Absent optional
// flags read as false.
struct FlowArgs {
    std::string email;
    std::string identifier;
    std::string code;
    std::optional<std::string> phone;
    SecretText password;
    bool product_updates_opt_in = false;
    bool cross_border_consent = false;
    std::optional<std::string> region;
    std::optional<std::string> language;
};

struct SignInArgs {
    std::optional<std::string> region;
    std::optional<std::string> language;
    std::optional<std::string> original_service_url;
    std::optional<AuthorizationScreen> screen;
};

// The bodies of the account commands after the origin check. Each answers at
// once with the snapshot; the network work runs on a job thread whose outcome
// reaches the page as snapshot events.
Snapshot account_sign_in(const AccountState& state, const SignInArgs& args);
Snapshot account_send_otp(const AccountState& state, FlowArgs args);
Snapshot account_verify_otp(const AccountState& state, FlowArgs args);
Snapshot account_password_login(const AccountState& state, FlowArgs args);
Snapshot account_register_precheck(const AccountState& state, FlowArgs args);
Snapshot account_register_phone_otp_send(const AccountState& state, FlowArgs args);
Snapshot account_register_email_otp_send(const AccountState& state, FlowArgs args);
Snapshot account_register_complete(const AccountState& state, FlowArgs args);
Snapshot account_reset_password_send(const AccountState& state, FlowArgs args);
Snapshot account_reset_password_complete(const AccountState& state, FlowArgs args);
Snapshot account_bind_phone_send(const AccountState& state, FlowArgs args);
Snapshot account_bind_phone_complete(const AccountState& state, FlowArgs args);

// The browser sign-in of a job on its thread: loopback listener, PKCE, the
// authorization page in the browser, the callback, the token exchange and
// the identity. A reason code when it did not end signed in.
std::optional<std::string_view> authorize(const AccountState& state, const AccountJob& job, bool service_link,
    std::optional<AuthorizationScreen> screen);

// These wait for their forget (on the worker pool) before they answer.
Snapshot account_logout(const AccountState& state);
Snapshot account_set_region(const AccountState& state, std::string_view region);

// "domestic", "overseas" or none.
std::optional<std::string_view> account_resolve_auth_region(const AccountState& state, std::string_view language);

} // namespace velm::account
