#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "account/credential_store.h"

namespace velm::account {

// An in-memory credential store for tests: it keeps the same rules as the
// platform store (sizes, the forget intent hiding the e-mail) and lets a test
// fail any operation or hold it at a gate.
class MemoryStore : public CredentialStore {
public:
    enum class Op {
        Read,
        Replace,
        Remove,
        ForgetIntent,
        SetForgetIntent,
        DidHash,
        ReadLastEmail,
        WriteLastEmail,
        DeleteLastEmail,
    };

    explicit MemoryStore(bool persistent = true);

    // Every later call of `op` fails with `error` until `clear_failure`.
    void fail(Op op, StoreError error);
    void clear_failure(Op op);
    // Called (without the store's lock) at the start of every operation; a
    // test can block here to keep an operation in flight.
    void set_gate(std::function<void(Op)> gate);

    // What the store holds now, for assertions.
    std::optional<std::string> stored_record() const;
    std::optional<std::string> stored_email() const;
    bool intent() const;
    int calls(Op op) const;

    bool persistent() const override;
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
    // Runs the gate and counts the call; the injected failure, if any.
    std::optional<StoreError> enter(Op op);

    bool m_persistent;
    mutable std::mutex m_mutex;
    std::function<void(Op)> m_gate;
    std::map<Op, StoreError> m_failures;
    std::map<Op, int> m_calls;
    std::optional<SecretBytes> m_record;
    std::optional<std::string> m_email;
    std::optional<std::string> m_did;
    bool m_intent = false;
};

} // namespace velm::account
