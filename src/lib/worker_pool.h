#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "lib/command_table.h"

namespace velm::lib {

// The blocking worker pool. A job may hold its worker for minutes (a file
// dialog, a download), so the pool starts a new worker whenever a job arrives
// and no worker is idle, up to `max_workers`; workers above `min_workers` end
// after `keep_alive` without work. A job that throws does not take a worker
// down: it counts as a job that did not come back.
class WorkerPool final : public PoolExecutor {
public:
    struct Options {
        std::size_t min_workers = 2;
        std::size_t max_workers = 256;
        std::chrono::milliseconds keep_alive{10'000};
    };

    using Job = std::function<void()>;

    WorkerPool();
    explicit WorkerPool(Options options);
    // Shuts down (see `shutdown`).
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a worker. When the job throws, or the pool is shut down
    // before the job starts, `lost` runs instead (exceptions from `lost` are
    // swallowed). Exactly one of the two ends: the job returning, or `lost`.
    void post(Job job, Job lost);

    // Runs `job`; a job that is dropped unrun is destroyed without running, and
    // any exception it throws is swallowed.
    void submit(std::function<void()> job) override;

    // Runs `fn` and hands its result over a future. A throwing job leaves its
    // exception there; a job dropped at shutdown leaves std::future_error
    // (broken promise).
    template<typename F>
    auto run(F fn) -> std::future<std::invoke_result_t<F&>>
    {
        using Result = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        auto future = task->get_future();
        // The task carries its own exception into the future; dropping it breaks the promise.
        submit([task] { (*task)(); });
        return future;
    }

    // Stops taking jobs, drops the queued ones (their `lost` handlers run on
    // this thread) and waits for the running ones to end. Idempotent.
    void shutdown();

    // Workers alive right now (for tests and diagnostics).
    std::size_t worker_count() const;

private:
    struct Entry {
        Job job;
        Job lost;
    };
    struct Shared {
        Options options;
        mutable std::mutex mutex;
        std::condition_variable work;
        std::condition_variable drained;
        std::deque<Entry> queue;
        std::size_t workers = 0;
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void worker_loop(std::shared_ptr<Shared> shared);
    static void run_entry(Entry& entry);

    std::shared_ptr<Shared> m_shared;
};

} // namespace velm::lib
