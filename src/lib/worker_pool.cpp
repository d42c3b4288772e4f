/*
 * Runs blocking jobs on detached threads that share one queue, one mutex and the worker counts.
 * Posting queues a job and, when too few workers are idle, starts another; a worker waits, takes
 * the front entry and runs it with the lock released. Shutdown sets the stop flag, takes the queue
 * away and waits until the worker count is zero. A job posted after that goes straight to its lost
 * handler.
 */
#include "lib/worker_pool.h"

#include <thread>

namespace velm::lib {

WorkerPool::WorkerPool()
    : WorkerPool(Options{})
{
}

WorkerPool::WorkerPool(Options options)
    : m_shared(std::make_shared<Shared>())
{
    // At least one worker must be allowed, or no queued job could run; the minimum is then cut
    // down to the maximum.
    if (options.max_workers == 0)
        options.max_workers = 1;
    if (options.min_workers > options.max_workers)
        options.min_workers = options.max_workers;
    m_shared->options = options;
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::post(Job job, Job lost)
{
    Entry entry{std::move(job), std::move(lost)};
    bool queued = false;
    bool start_worker = false;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->stopping) {
            m_shared->queue.push_back(std::move(entry));
            queued = true;
            // Every queued job needs a worker of its own: a job may block for
            // minutes, so waiting for a busy worker could wait for ever.
            if (m_shared->idle < m_shared->queue.size() && m_shared->workers < m_shared->options.max_workers) {
                // Counted under the lock before the thread exists, so parallel posts keep to
                // max_workers and shutdown waits for this worker too. With 1 idle worker and 2
                // queued jobs this is reached, since the idle one can take only one of them.
                ++m_shared->workers;
                start_worker = true;
            }
        }
    }
    if (!queued) {
        // The pool is shutting down: the job never runs.
        if (entry.lost) {
            try {
                entry.lost();
            } catch (...) {
            }
        }
        return;
    }
    if (start_worker) {
        try {
            // The thread holds its own reference to the shared state, so the mutex and conditions
            // outlive the pool object while a worker is still leaving.
            std::thread(worker_loop, m_shared).detach();
        } catch (...) {
            // No thread could be made. A running worker takes the job later;
            // with none left the job cannot run and is reported lost.
            std::unique_lock lock(m_shared->mutex);
            --m_shared->workers;
            m_shared->drained.notify_all();
            if (m_shared->workers == 0 && !m_shared->queue.empty()) {
                auto orphan = std::move(m_shared->queue.back());
                m_shared->queue.pop_back();
                // The handler runs unlocked, because it may call back into the pool.
                lock.unlock();
                if (orphan.lost) {
                    try {
                        orphan.lost();
                    } catch (...) {
                    }
                }
            }
            return;
        }
    }
    m_shared->work.notify_one();
}

void WorkerPool::submit(std::function<void()> job)
{
    post([job = std::move(job)] { job(); }, {});
}

void WorkerPool::run_entry(Entry& entry)
{
    try {
        entry.job();
        return;
    } catch (...) {
    }
    if (entry.lost) {
        try {
            entry.lost();
        } catch (...) {
        }
    }
}

void WorkerPool::worker_loop(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        bool timed_out = !shared->work.wait_for(lock, shared->options.keep_alive,
                                                [&] { return shared->stopping || !shared->queue.empty(); });
        --shared->idle;
        if (shared->stopping)
            break;
        if (timed_out) {
            // With min_workers at 2, a third worker that times out leaves, while the last two go
            // back to waiting.
            if (shared->workers > shared->options.min_workers)
                break;
            continue;
        }
        auto entry = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        run_entry(entry);
        // Whatever the job captured is released before the next wait.
        entry = Entry{};
        lock.lock();
    }
    --shared->workers;
    shared->drained.notify_all();
}

void WorkerPool::shutdown()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        // Swapped out under the lock, so no worker can take these jobs and their handlers run
        // without the mutex held.
        dropped.swap(m_shared->queue);
    }
    m_shared->work.notify_all();
    for (auto& entry : dropped) {
        if (entry.lost) {
            try {
                entry.lost();
            } catch (...) {
            }
        }
    }
    dropped.clear();
    std::unique_lock lock(m_shared->mutex);
    m_shared->drained.wait(lock, [&] { return m_shared->workers == 0; });
}

std::size_t WorkerPool::worker_count() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->workers;
}

} // namespace velm::lib
