#pragma once

#include <optional>
#include <span>
#include <string>

#include "account/credential_store.h"

typedef struct _GError GError;

namespace velm::keychain {

// True when `error` says that no Secret Service could be reached at all: no
// session bus could be found, started or connected to, or none of its names
// serves secrets. Anything the keyring itself answered is false.
bool keyring_unreachable(const GError* error);

// One generic-password item of the desktop keyring (Secret Service), found by
// its service and account attributes. Items are stored in the default
// collection and never leave this machine's keyring.
class SecretKeychain {
public:
    SecretKeychain(std::string service, std::string account);

    // None when no item exists; Unavailable when the keyring cannot answer;
    // Invalid when the stored value is empty or longer than `max_bytes`.
    account::StoreResult<std::optional<account::SecretBytes>> read(std::size_t max_bytes) const;
    // Creates the item or replaces its value; WriteFailed on any failure.
    account::StoreResult<void> replace(std::span<const std::uint8_t> bytes) const;
    // An absent item counts as deleted; Unavailable when no keyring can be
    // reached (see keyring_unreachable); DeleteFailed when the keyring
    // answered with any other failure.
    account::StoreResult<void> remove() const;

    // Whether a Secret Service answers on the session bus (for tests).
    static bool service_available();

private:
    std::string m_service;
    std::string m_account;
};

} // namespace velm::keychain
