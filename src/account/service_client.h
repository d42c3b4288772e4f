#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/credentials.h"
#include "account/error_codes.h"
#include "account/regions.h"
#include "platform/http/http_client.h"

namespace velm::account {

template <typename T> using Outcome = std::expected<T, Fault>;

struct CodeSent {
    std::optional<std::string> target_masked;
    std::uint64_t cooldown_seconds = 0;

    bool operator==(const CodeSent&) const = default;
};

struct SignIn {
    Tokens tokens;
    std::optional<Identity> identity;
};

inline constexpr std::string_view app_id = "velm-reader";

// Path of `action` below the region's origin.
std::string_view action_path(Action action, Region region);

// A header value as the envelope checks see it: absent when it holds a byte
// other than tab or visible ASCII.
std::optional<std::string> clean_header(const http::Response& response, const std::string& lower_name);

// Status exactly 200, a JSON media type, and a Content-Length (when present)
// of plain digits no larger than 65,536.
Outcome<void> response_envelope(
    int status, const std::optional<std::string>& content_type, const std::optional<std::string>& content_length);

Outcome<Tokens> parse_tokens(const nlohmann::json& object, std::uint64_t now_ms);
Outcome<Identity> parse_identity(const nlohmann::json& object);
// The answer of a code-sending request; `target_member` names the masked
// target.
Outcome<CodeSent> parse_code_sent(const nlohmann::json& object, std::string_view target_member,
    std::size_t target_limit, std::uint64_t default_cooldown);
// Tokens are required; the identity is kept only when it reads.
Outcome<SignIn> parse_sign_in(const nlohmann::json& object, std::uint64_t now_ms);

// The sign-in and identity answers from a successful body (at most 65,536
// bytes of a JSON object), for callers that hold text.
Outcome<SignIn> sign_in_from_text(std::string_view body, std::uint64_t now_ms);
Outcome<Identity> identity_from_text(std::string_view body);

// 1 to `max_bytes` bytes of UTF-8 with no control and no white-space character.
bool plain_token_text(std::string_view text, std::size_t max_bytes);

// Every request the account makes to its service. The account state only
// talks to this interface; tests put a fake in its place.
class Services {
public:
    virtual ~Services() = default;

    // An HTTP client exists.
    virtual bool ready() const = 0;
    // Milliseconds since the Unix epoch: 0 before it, saturating at the top.
    virtual std::uint64_t now() const = 0;

    virtual Outcome<void> send_otp(Region region, std::string_view email, Language language) const = 0;
    virtual Outcome<SignIn> verify_otp(
        Region region, std::string_view email, std::string_view code, bool product_updates_opt_in) const = 0;
    virtual Outcome<SignIn> password_login(Region region, std::string_view identifier, std::string_view password,
        std::optional<std::string_view> device_hash) const = 0;
    virtual Outcome<void> register_precheck(Region region, std::string_view email, std::string_view password) const = 0;
    virtual Outcome<CodeSent> register_send_phone_otp(
        Region region, std::string_view email, std::string_view phone, Language language) const = 0;
    virtual Outcome<CodeSent> register_send_email_otp(Region region, std::string_view email, std::string_view password,
        bool product_updates_opt_in, bool cross_border_consent, Language language) const = 0;
    virtual Outcome<SignIn> register_complete(Region region, std::string_view email, std::string_view password,
        std::optional<std::string_view> phone, std::string_view code, bool product_updates_opt_in,
        bool cross_border_consent, std::optional<std::string_view> device_hash, Language language) const = 0;
    virtual Outcome<CodeSent> reset_password_send(Region region, std::string_view email, Language language) const = 0;
    // Without tokens in the answer the reset succeeds without a sign-in.
    virtual Outcome<std::optional<SignIn>> reset_password_complete(Region region, std::string_view email,
        std::string_view code, std::string_view new_password, std::optional<std::string_view> device_hash) const = 0;
    virtual Outcome<CodeSent> bind_phone_send(Region region, std::string_view email, std::string_view password,
        std::string_view phone, Language language) const = 0;
    virtual Outcome<std::optional<SignIn>> bind_phone_complete(Region region, std::string_view email,
        std::string_view password, std::string_view phone, std::string_view code,
        std::optional<std::string_view> device_hash, Language language) const = 0;

    virtual Outcome<Tokens> exchange(
        Region region, std::string_view code, std::string_view code_verifier, std::string_view redirect_uri) const = 0;
    virtual Outcome<Identity> me(Region region, std::string_view access_token) const = 0;
    virtual Outcome<Tokens> refresh(Region region, std::string_view refresh_token) const = 0;
    virtual Outcome<void> logout(Region region, const Credentials& credentials) const = 0;

    // The service profile of `region`'s origin, fetched with a 10-second limit.
    virtual Outcome<std::pair<Region, Language>> resolve_service(Region region, Language language) const = 0;
    virtual Outcome<std::pair<Region, Language>> resolve_service_with_timeout(
        Region region, Language language, std::chrono::milliseconds limit) const = 0;
    // The overseas profile (2.5 s), else the domestic one in zh (1.5 s).
    virtual std::optional<Region> resolve_website_region(Language language) const = 0;
};

// The HTTPS client of the account service of both regions. Without an HTTP
// client every request fails with "reader.account.configuration-required".
// Nothing is logged and no server text reaches a fault.
class HttpServices final : public Services {
public:
    using Clock = std::function<std::uint64_t()>;
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    explicit HttpServices(std::shared_ptr<http::Client> client, Clock clock = {}, Sleep sleep = {});

    bool ready() const override { return m_client != nullptr; }
    std::uint64_t now() const override;

    Outcome<void> send_otp(Region region, std::string_view email, Language language) const override;
    Outcome<SignIn> verify_otp(
        Region region, std::string_view email, std::string_view code, bool product_updates_opt_in) const override;
    Outcome<SignIn> password_login(Region region, std::string_view identifier, std::string_view password,
        std::optional<std::string_view> device_hash) const override;
    Outcome<void> register_precheck(Region region, std::string_view email, std::string_view password) const override;
    Outcome<CodeSent> register_send_phone_otp(
        Region region, std::string_view email, std::string_view phone, Language language) const override;
    Outcome<CodeSent> register_send_email_otp(Region region, std::string_view email, std::string_view password,
        bool product_updates_opt_in, bool cross_border_consent, Language language) const override;
    Outcome<SignIn> register_complete(Region region, std::string_view email, std::string_view password,
        std::optional<std::string_view> phone, std::string_view code, bool product_updates_opt_in,
        bool cross_border_consent, std::optional<std::string_view> device_hash, Language language) const override;
    Outcome<CodeSent> reset_password_send(Region region, std::string_view email, Language language) const override;
    // Without tokens in the answer the reset succeeds without a sign-in.
    Outcome<std::optional<SignIn>> reset_password_complete(Region region, std::string_view email, std::string_view code,
        std::string_view new_password, std::optional<std::string_view> device_hash) const override;
    Outcome<CodeSent> bind_phone_send(Region region, std::string_view email, std::string_view password,
        std::string_view phone, Language language) const override;
    Outcome<std::optional<SignIn>> bind_phone_complete(Region region, std::string_view email, std::string_view password,
        std::string_view phone, std::string_view code, std::optional<std::string_view> device_hash,
        Language language) const override;

    Outcome<Tokens> exchange(Region region, std::string_view code, std::string_view code_verifier,
        std::string_view redirect_uri) const override;
    Outcome<Identity> me(Region region, std::string_view access_token) const override;
    Outcome<Tokens> refresh(Region region, std::string_view refresh_token) const override;
    Outcome<void> logout(Region region, const Credentials& credentials) const override;

    // The service profile of `region`'s origin, fetched with a 10-second limit.
    Outcome<std::pair<Region, Language>> resolve_service(Region region, Language language) const override;
    Outcome<std::pair<Region, Language>> resolve_service_with_timeout(
        Region region, Language language, std::chrono::milliseconds limit) const override;
    // The overseas profile (2.5 s), else the domestic one in zh (1.5 s).
    std::optional<Region> resolve_website_region(Language language) const override;

    // The one request routine: POST with a JSON body, GET without. The body
    // is taken over and its texts (passwords among them) are cleansed once sent.
    Outcome<nlohmann::json> call(Region region, Action action, std::optional<nlohmann::json> body,
        std::optional<std::string_view> bearer = std::nullopt) const;

private:
    std::shared_ptr<http::Client> m_client;
    Clock m_clock;
    Sleep m_sleep;
};

// The client the account uses: system trust store, no User-Agent, no cookies,
// redirects off. Nothing when it cannot be built.
std::shared_ptr<http::Client> make_account_http_client();

} // namespace velm::account
