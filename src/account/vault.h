#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "account/credential_store.h"
#include "account/vault_ticket.h"

namespace velm::account {

// The account's road to the credential store after start-up. Keychain work
// runs on one worker, forget-intent work on another; each runs its queue in
// order, so a deletion queued before a write lands first, and a check queued
// after an intent sees it. With a store that keeps nothing there are no
// workers and every operation completes at once.
class Vault {
public:
    Vault(std::shared_ptr<CredentialStore> store, std::chrono::milliseconds timeout,
        std::chrono::milliseconds retry_pause = std::chrono::milliseconds(80));
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    bool has_workers() const { return m_store != nullptr; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    const std::optional<std::string>& did_hash() const { return m_did_hash; }

    // The stored record; none when nothing is stored or a forget intent stands.
    StoreResult<std::optional<SecretBytes>> read();
    std::shared_ptr<VaultTicket> intent(bool flag);
    // A record writes it; none deletes it.
    std::shared_ptr<VaultTicket> enqueue(std::optional<SecretBytes> record);
    // The intent, then the deletion; one ticket for both.
    std::shared_ptr<VaultTicket> forget();

private:
    class Worker {
    public:
        Worker();
        ~Worker();
        void post(std::function<void()> task);

    private:
        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<std::function<void()>> m_tasks;
        bool m_closed = false;
        std::thread m_thread;
    };

    std::shared_ptr<CredentialStore> m_store;
    std::chrono::milliseconds m_timeout;
    std::chrono::milliseconds m_retry_pause;
    std::optional<std::string> m_did_hash;
    std::unique_ptr<Worker> m_intent_worker;
    std::unique_ptr<Worker> m_vault_worker;
};

} // namespace velm::account
