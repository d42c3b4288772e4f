#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/regions.h"

namespace velm::account {

// The first screen the authorization page shows.
enum class AuthorizationScreen { login, signup };
std::optional<AuthorizationScreen> parse_screen(std::string_view text);

// PKCE values of one attempt (S256): verifier and state are 32 random bytes
// each as base64url without padding; the challenge is the base64url SHA-256
// of the verifier.
struct Pkce {
    std::string verifier;
    std::string state;
    std::string challenge;
    ~Pkce();
    void wipe_verifier();
};

using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
// The operating system's source; false when it fails.
bool system_random(std::span<std::uint8_t> out);
// "reader.account.crypto-unavailable" when the source fails.
std::expected<Pkce, std::string_view> make_pkce(const RandomSource& random = system_random);

std::string base64url(std::span<const std::uint8_t> bytes);
std::string pkce_challenge(std::string_view verifier);
// application/x-www-form-urlencoded, as a browser writes a query value.
std::string form_encode(std::string_view text);

// "http://127.0.0.1:<port>/account/callback".
std::string redirect_uri(std::uint16_t port);

// The authorization page of `region`'s account origin with its query in
// the fixed order; `service_link` adds purpose "existing-account" and screen
// "login", otherwise `screen` is added when given.
std::string authorization_url(Region region, const std::string& redirect, const Pkce& pkce, Language language,
    bool service_link, std::optional<AuthorizationScreen> screen);

// The region of an account-service page address given as `originalServiceUrl`:
// https, no user information, one of the sign-in, profile and authorization
// paths, on one of the two account origins. None when refused.
std::optional<Region> original_service_region(std::string_view url);

// The verdict on one request to the loopback callback.
struct CallbackVerdict {
    enum class Kind { code, denied, refused };
    Kind kind = Kind::refused;
    std::string code;
};

// Checks the bytes of one callback request: a GET of "/account/callback?..."
// with Host "127.0.0.1:<port>", no body, only the known query keys, the
// expected state (compared in constant time) and exactly one of code and
// error.
CallbackVerdict parse_callback(std::string_view request, std::uint16_t port, std::string_view expected_state);

// The whole HTTP reply the browser gets: 200 with the accepted page, or 400
// with the refused one.
std::string callback_reply(bool accepted);

// Limits of the loopback wait.
struct CallbackLimits {
    std::chrono::milliseconds overall{300'000};
    std::chrono::milliseconds per_connection{3'000};
    std::chrono::milliseconds read_slice{250};
    std::chrono::milliseconds accept_pause{20};
    std::size_t max_request = 8'192;
};

// A listener on 127.0.0.1 with a port the system chose, open for one
// sign-in attempt.
class CallbackListener {
public:
    // "reader.account.transport-failed" when it cannot be set up.
    static std::expected<CallbackListener, std::string_view> open();
    CallbackListener(CallbackListener&& other) noexcept;
    CallbackListener& operator=(CallbackListener&&) = delete;
    ~CallbackListener();

    std::uint16_t port() const { return m_port; }

    // Serves requests one at a time until one carries the code (returned) or a
    // well-formed error ("reader.account.authorization-denied"). Every other
    // request gets the refused page and the wait goes on, until `cancel`
    // ("reader.account.cancelled") or the deadline
    // ("reader.account.callback-timeout").
    std::expected<std::string, std::string_view> wait(std::string_view expected_state, const std::atomic<bool>& cancel,
        std::chrono::steady_clock::time_point deadline, const CallbackLimits& limits = {}) const;

private:
    CallbackListener(int fd, std::uint16_t port)
        : m_fd(fd)
        , m_port(port)
    {
    }
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace velm::account
