#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velm::account {

// The signed-in user as the account service describes it.
struct User {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> email;

    bool operator==(const User&) const = default;
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    // Milliseconds since the Unix epoch.
    std::int64_t expires_at = 0;

    bool operator==(const Tokens&) const = default;
};

struct Identity {
    User user;
    std::string session_id;

    bool operator==(const Identity&) const = default;
};

// A signed-in session held in memory. The tokens never enter a snapshot.
struct Credentials {
    Tokens tokens;
    Identity identity;

    bool operator==(const Credentials&) const = default;
};

} // namespace velm::account
