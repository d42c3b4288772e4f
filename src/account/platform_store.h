#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "account/credential_store.h"

namespace velm::account {

// The credential store of this installation: the session record in the
// desktop keyring and the small files of the private account folder
// ("last-email.txt", "device.did", "forget.intent") under the data root.
class PlatformStore : public CredentialStore {
public:
    // 0 is the application's; the others keep test and acceptance runs apart.
    explicit PlatformStore(std::uint8_t mode = 0);

    std::string_view service_name() const;

    bool persistent() const override { return true; }
    StoreResult<std::optional<SecretBytes>> read() override;
    StoreResult<void> replace(std::span<const std::uint8_t> bytes) override;
    StoreResult<void> remove() override;
    StoreResult<bool> forget_intent() override;
    StoreResult<void> set_forget_intent(bool flag) override;
    StoreResult<std::string> read_or_create_did_hash() override;
    StoreResult<std::optional<std::string>> read_last_email() override;
    StoreResult<void> write_last_email(std::string_view address) override;
    StoreResult<void> delete_last_email() override;

private:
    std::uint8_t m_mode;
};

// 32 bytes of system randomness, hashed with SHA-256, as 64 lower-case hex
// digits; none when the random source fails (the store then answers Unavailable).
std::optional<std::string> generate_random_did_hash();

} // namespace velm::account
