#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "account/credential_store.h"

namespace velm::account {

// The completion record of one credential write, deletion or forget. Its
// deadline is fixed when it is made; whoever sees the deadline pass first
// records `Timeout`, and only the first result ever counts.
class VaultTicket {
public:
    using Clock = std::chrono::steady_clock;

    explicit VaultTicket(Clock::time_point deadline)
        : m_deadline(deadline)
    {
    }

    static std::shared_ptr<VaultTicket> with_timeout(std::chrono::milliseconds timeout)
    {
        return std::make_shared<VaultTicket>(Clock::now() + timeout);
    }

    void finish(StoreResult<void> result)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_result)
                return;
            m_result = Clock::now() >= m_deadline ? StoreResult<void>(std::unexpected(StoreError::Timeout)) : result;
        }
        m_done.notify_all();
    }

    // True while no result is recorded and the deadline has not passed.
    bool pending()
    {
        std::unique_lock lock(m_mutex);
        if (m_result)
            return false;
        if (Clock::now() < m_deadline)
            return true;
        m_result = std::unexpected(StoreError::Timeout);
        lock.unlock();
        m_done.notify_all();
        return false;
    }

    // Blocks until there is a result, at most until the deadline.
    StoreResult<void> wait()
    {
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_until(lock, m_deadline, [&] { return m_result.has_value(); })) {
            m_result = std::unexpected(StoreError::Timeout);
            lock.unlock();
            m_done.notify_all();
            return std::unexpected(StoreError::Timeout);
        }
        return *m_result;
    }

    // The recorded result, if there is one; never blocks.
    std::optional<StoreResult<void>> result() const
    {
        std::lock_guard lock(m_mutex);
        return m_result;
    }

private:
    const Clock::time_point m_deadline;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<StoreResult<void>> m_result;
};

} // namespace velm::account
