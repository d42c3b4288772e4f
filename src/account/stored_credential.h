#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "account/credential_store.h"
#include "account/regions.h"

namespace velm::account {

// The session record kept in the keychain: enough to rotate the refresh
// token into a live session at the next start.
struct StoredCredential {
    Region region = Region::overseas;
    std::string user_id;
    std::string sid;
    std::string refresh_token;

    ~StoredCredential();

    // Compact JSON with the keys app_id, region, issuer, user_id, sid,
    // refresh_token in that order.
    SecretBytes encode() const;
    // Strict: exactly those keys, the issuer of the region, clean texts.
    // Fails with "reader.account.credential-store-invalid".
    static std::expected<StoredCredential, std::string_view> decode(std::span<const std::uint8_t> bytes);
};

} // namespace velm::account
