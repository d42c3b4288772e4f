#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm::account {

// The credential store's failures. The account shows each as a reason code;
// the store itself produces no message text.
enum class StoreError : std::uint8_t {
    Unavailable = 0,
    Invalid = 1,
    WriteFailed = 2,
    DeleteFailed = 3,
    Timeout = 4,
    ForgetFailed = 5,
};

// "reader.account.credential-store-..." for each value.
std::string_view store_error_code(StoreError error);

// An owned buffer holding a serialized session record. Its bytes are
// overwritten with zeros before the memory goes back, on every path.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    explicit SecretBytes(std::string_view text);
    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    std::string_view view() const;
    // Zeros the bytes and empties the buffer.
    void wipe();

private:
    std::vector<std::uint8_t> m_bytes;
};

// Largest session record the keychain item may hold.
inline constexpr std::size_t max_session_bytes = 65536;

template<typename T>
using StoreResult = std::expected<T, StoreError>;

// The only part of the account that touches persistent storage: the session
// record in the keychain and the small files of the account folder. Every
// operation may be called from any thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Stored data survives a restart (the vault then runs its workers).
    virtual bool persistent() const = 0;
    virtual StoreResult<std::optional<SecretBytes>> read() = 0;
    virtual StoreResult<void> replace(std::span<const std::uint8_t> bytes) = 0;
    // An absent item counts as deleted.
    virtual StoreResult<void> remove() = 0;
    virtual StoreResult<bool> forget_intent() = 0;
    // true writes the marker and then drops the e-mail file; false removes it.
    virtual StoreResult<void> set_forget_intent(bool flag) = 0;
    virtual StoreResult<std::string> read_or_create_did_hash() = 0;
    // None when absent or hidden by a forget intent.
    virtual StoreResult<std::optional<std::string>> read_last_email() = 0;
    virtual StoreResult<void> write_last_email(std::string_view address) = 0;
    virtual StoreResult<void> delete_last_email() = 0;
};

// The e-mail rule shared by the store's read and write: `text` trimmed of
// white space, 1 to 320 bytes, no white space or control character, an "@".
std::optional<std::string> clean_stored_email(std::string_view text);

// Valid UTF-8 of 1 to `max_bytes` bytes without any white-space or control
// character (the rule for the stored session's texts).
bool clean_text(std::string_view text, std::size_t max_bytes);

} // namespace velm::account
