#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "lib/worker_pool.h"

namespace velm::lib {
namespace {

using namespace std::chrono_literals;

// Generous bound that only turns a deadlock into a failure instead of a hang.
constexpr auto deadlock_guard = 30s;

TEST(WorkerPool, AThrowingJobIsReportedLostAndTheWorkerSurvives)
{
    WorkerPool pool({.min_workers = 1, .max_workers = 1});

    std::promise<std::string> outcome;
    pool.post([] { throw std::runtime_error("job failed"); }, [&] { outcome.set_value("lost"); });
    auto reported = outcome.get_future();
    ASSERT_EQ(reported.wait_for(deadlock_guard), std::future_status::ready);
    EXPECT_EQ(reported.get(), "lost");

    // The exception reaches a future caller, and the single worker keeps serving.
    auto failed = pool.run([]() -> int { throw std::logic_error("bad"); });
    EXPECT_THROW(failed.get(), std::logic_error);
    auto fine = pool.run([] { return 42; });
    ASSERT_EQ(fine.wait_for(deadlock_guard), std::future_status::ready);
    EXPECT_EQ(fine.get(), 42);
}

TEST(WorkerPool, LostRunsOnlyForJobsThatDidNotReturn)
{
    WorkerPool pool({.min_workers = 1, .max_workers = 2});
    std::atomic<int> lost = 0;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 10; ++i) {
        auto promise = std::make_shared<std::promise<void>>();
        done.push_back(promise->get_future());
        pool.post([promise] { promise->set_value(); }, [&] { ++lost; });
    }
    for (auto& f : done)
        ASSERT_EQ(f.wait_for(deadlock_guard), std::future_status::ready);
    pool.shutdown();
    EXPECT_EQ(lost.load(), 0);
}

TEST(WorkerPool, GrowsWhenEveryWorkerIsBlocked)
{
    // Each job waits until all of them run at once, as dialogs and downloads
    // hold their workers: with a fixed set of two workers this would deadlock.
    constexpr int jobs = 24;
    WorkerPool pool({.min_workers = 2, .max_workers = 64});
    std::latch all_running(jobs);
    std::vector<std::future<void>> done;
    for (int i = 0; i < jobs; ++i)
        done.push_back(pool.run([&] { all_running.arrive_and_wait(); }));
    for (auto& f : done)
        ASSERT_EQ(f.wait_for(deadlock_guard), std::future_status::ready);
    EXPECT_GE(pool.worker_count(), std::size_t(jobs));
}

TEST(WorkerPool, IdleWorkersAboveTheMinimumEnd)
{
    WorkerPool pool({.min_workers = 1, .max_workers = 8, .keep_alive = 20ms});
    std::latch all_running(4);
    std::vector<std::future<void>> done;
    for (int i = 0; i < 4; ++i)
        done.push_back(pool.run([&] { all_running.arrive_and_wait(); }));
    for (auto& f : done)
        f.get();
    const auto give_up = std::chrono::steady_clock::now() + deadlock_guard;
    while (pool.worker_count() > 1 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.worker_count(), 1u);
    // The remaining worker still serves.
    EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
}

TEST(WorkerPool, ShutdownDropsQueuedJobsAndWaitsForRunningOnes)
{
    WorkerPool pool({.min_workers = 1, .max_workers = 1});
    std::promise<void> release;
    std::promise<void> started;
    std::atomic<bool> finished = false;
    pool.post(
        [&, gate = release.get_future().share()] {
            started.set_value();
            gate.wait();
            finished = true;
        },
        {});
    started.get_future().wait();

    // The only worker is busy: these wait in the queue.
    std::atomic<int> lost = 0;
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i)
        pool.post([&] { ++ran; }, [&] { ++lost; });
    auto dropped = pool.run([] { return 1; });

    std::thread closer([&] { pool.shutdown(); });
    // Once the queued jobs were reported lost, shutdown is waiting for the running one.
    const auto give_up = std::chrono::steady_clock::now() + deadlock_guard;
    while (lost.load() < 3 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(finished.load());
    release.set_value();
    closer.join();

    EXPECT_TRUE(finished.load()) << "shutdown returned before the running job ended";
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(lost.load(), 3);
    EXPECT_THROW(dropped.get(), std::future_error);
    EXPECT_EQ(pool.worker_count(), 0u);

    // After shutdown nothing runs; the caller still hears about it.
    bool late_lost = false;
    pool.post([&] { ++ran; }, [&] { late_lost = true; });
    EXPECT_TRUE(late_lost);
    EXPECT_EQ(ran.load(), 0);
}

} // namespace
} // namespace velm::lib
