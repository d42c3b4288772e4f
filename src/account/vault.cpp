/*
 * Runs credential store calls on two worker threads so that callers wait no longer than a timeout.
 * Constructing a Vault with a persistent store starts both workers; otherwise m_store stays null
 * and operations complete at once. Writes and deletions report through a ticket, while read waits
 * on promises. Order holds within one worker's queue but not between the two.
 */
#include "account/vault.h"

#include <future>

namespace velm::account {

// The thread is the last member declared, so the mutex, condition and queue exist before it starts
// to use them.
Vault::Worker::Worker()
    : m_thread([this] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_closed || !m_tasks.empty(); });
                // Woken with an empty queue, the worker must be closed. Tasks still queued at
                // closing are run first.
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Runs without the lock, so post doesn't block behind a slow store call.
            task();
        }
    })
{
}

Vault::Worker::~Worker()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Vault::Worker::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

Vault::Vault(std::shared_ptr<CredentialStore> store, std::chrono::milliseconds timeout,
    std::chrono::milliseconds retry_pause)
    : m_timeout(timeout)
    , m_retry_pause(retry_pause)
{
    if (!store)
        return;
    // Comes before the persistence check, so a store that keeps nothing can still supply the hash.
    if (auto did = store->read_or_create_did_hash())
        m_did_hash = std::move(*did);
    if (!store->persistent())
        return;
    m_store = std::move(store);
    m_intent_worker = std::make_unique<Worker>();
    m_vault_worker = std::make_unique<Worker>();
}

// Workers are joined before the store goes: they finish what is queued.
Vault::~Vault()
{
    m_intent_worker.reset();
    m_vault_worker.reset();
}

StoreResult<std::optional<SecretBytes>> Vault::read()
{
    // One deadline covers both steps: if the intent check takes 300 ms of a 1,000 ms timeout,
    // about 700 ms remain for the read.
    auto deadline = VaultTicket::Clock::now() + m_timeout;
    if (!m_store)
        return std::optional<SecretBytes>();

    // Shared with the task, so a worker that answers after the timeout still has a live promise to
    // set.
    auto check = std::make_shared<std::promise<StoreResult<bool>>>();
    auto checked = check->get_future();
    m_intent_worker->post([store = m_store, check] {
        try {
            check->set_value(store->forget_intent());
        } catch (...) {
            check->set_value(std::unexpected(StoreError::ForgetFailed));
        }
    });
    if (checked.wait_for(m_timeout) != std::future_status::ready)
        return std::unexpected(StoreError::Timeout);
    auto intent = checked.get();
    if (!intent)
        return std::unexpected(intent.error());
    // A standing forget intent hides the record: the store isn't read at all.
    if (*intent)
        return std::optional<SecretBytes>();

    auto reply = std::make_shared<std::promise<StoreResult<std::optional<SecretBytes>>>>();
    auto replied = reply->get_future();
    m_vault_worker->post([store = m_store, reply] {
        try {
            reply->set_value(store->read());
        } catch (...) {
            reply->set_value(std::unexpected(StoreError::Unavailable));
        }
    });
    if (replied.wait_until(deadline) != std::future_status::ready)
        return std::unexpected(StoreError::Timeout);
    return replied.get();
}

std::shared_ptr<VaultTicket> Vault::intent(bool flag)
{
    auto ticket = VaultTicket::with_timeout(m_timeout);
    if (!m_store) {
        ticket->finish({});
        return ticket;
    }
    m_intent_worker->post([store = m_store, ticket, flag] {
        // An exception leaving a worker thread would end the process, so it becomes a ticket
        // result.
        try {
            ticket->finish(store->set_forget_intent(flag));
        } catch (...) {
            ticket->finish(std::unexpected(StoreError::ForgetFailed));
        }
    });
    return ticket;
}

std::shared_ptr<VaultTicket> Vault::enqueue(std::optional<SecretBytes> record)
{
    auto ticket = VaultTicket::with_timeout(m_timeout);
    if (!m_store) {
        if (record)
            record->wipe();
        ticket->finish({});
        return ticket;
    }
    if (!record) {
        m_vault_worker->post([store = m_store, ticket] {
            try {
                ticket->finish(store->remove());
            } catch (...) {
                ticket->finish(std::unexpected(StoreError::DeleteFailed));
            }
        });
        return ticket;
    }
    // std::function needs a copyable closure, so the secret is held by pointer and not copied.
    auto bytes = std::make_shared<SecretBytes>(std::move(*record));
    m_vault_worker->post([store = m_store, ticket, bytes, pause = m_retry_pause] {
        StoreResult<void> result;
        try {
            result = store->replace(bytes->bytes());
            // A busy or briefly locked keychain gets one more chance.
            if (!result && (result.error() == StoreError::Unavailable || result.error() == StoreError::WriteFailed)) {
                // The pause holds up this worker, so a deletion queued later can't slip in between
                // the two attempts.
                std::this_thread::sleep_for(pause);
                result = store->replace(bytes->bytes());
            }
        } catch (...) {
            result = std::unexpected(StoreError::WriteFailed);
        }
        ticket->finish(result);
        // Wiped only now because the retry needs the bytes; a caught exception also reaches this
        // line.
        bytes->wipe();
    });
    return ticket;
}

std::shared_ptr<VaultTicket> Vault::forget()
{
    // Both tasks are queued at once on different workers, so the deletion may run before the
    // intent is stored.
    auto intent_ticket = intent(true);
    auto delete_ticket = enqueue(std::nullopt);
    auto combined = VaultTicket::with_timeout(m_timeout);
    // The helper thread holds tickets and no pointer to the Vault, so it may outlive it.
    std::thread([intent_ticket, delete_ticket, combined] {
        auto intent_result = intent_ticket->wait();
        auto delete_result = delete_ticket->wait();
        // A failed intent takes precedence over whatever the deletion returned.
        combined->finish(intent_result ? delete_result : intent_result);
    }).detach();
    return combined;
}

} // namespace velm::account
