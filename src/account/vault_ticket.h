#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "account/credential_store.h"

namespace velm::account {

// The completion record of one credential write, deletion or forget. The
// worker that carries the operation out finishes it once; any number of
// threads may wait for it.
class VaultTicket {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<VaultTicket> create() { return std::make_shared<VaultTicket>(); }

    void finish(StoreResult<void> result)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_result)
                return;
            m_result = result;
        }
        m_done.notify_all();
    }

    bool finished() const
    {
        std::lock_guard lock(m_mutex);
        return m_result.has_value();
    }

    // The result, or `StoreError::Timeout` when `deadline` passes first.
    StoreResult<void> wait_until(Clock::time_point deadline) const
    {
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_until(lock, deadline, [&] { return m_result.has_value(); }))
            return std::unexpected(StoreError::Timeout);
        return *m_result;
    }

    StoreResult<void> wait() const
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_result.has_value(); });
        return *m_result;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_done;
    std::optional<StoreResult<void>> m_result;
};

} // namespace velm::account
