#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/command_table.h"
#include "lib/ipc.h"

namespace velm::lib::testing {

// Records what a command answered. Like the real responder only the first
// answer counts, but every call is counted so a second answer shows up.
class RecordingResponder final : public ipc::Responder {
public:
    enum class Kind { none, json, bytes, reject };

    void json(std::string text) override { record(Kind::json, std::move(text), {}); }
    void bytes(std::vector<std::uint8_t> body) override { record(Kind::bytes, {}, std::move(body)); }
    void reject(std::string message) override { record(Kind::reject, std::move(message), {}); }

    Kind kind() const
    {
        std::lock_guard lock(m_mutex);
        return m_kind;
    }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::vector<std::uint8_t> body() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    // Where the answered bytes live: equal to the body's buffer when nothing copied them.
    const std::uint8_t* body_data() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes.data();
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    Json reply() const { return Json::parse(text()); }

    // Blocks until the first answer arrives (pool commands on a thread).
    void wait() const
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_kind != Kind::none; });
    }

private:
    void record(Kind kind, std::string text, std::vector<std::uint8_t> bytes)
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        if (m_kind != Kind::none)
            return;
        m_kind = kind;
        m_text = std::move(text);
        m_bytes = std::move(bytes);
        m_cv.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    Kind m_kind = Kind::none;
    std::string m_text;
    std::vector<std::uint8_t> m_bytes;
    int m_calls = 0;
};

// Keeps submitted jobs; the test runs or drops them.
class HeldExecutor final : public PoolExecutor {
public:
    void submit(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    void run_all()
    {
        auto taken = std::move(jobs);
        jobs.clear();
        for (auto& job : taken)
            job();
    }
    void drop_all() { jobs.clear(); }
    std::vector<std::function<void()>> jobs;
};

// Runs each job on a thread of its own, as the real pool would off the main thread.
class ThreadExecutor final : public PoolExecutor {
public:
    ~ThreadExecutor() override
    {
        for (auto& thread : m_threads)
            thread.join();
    }
    void submit(std::function<void()> job) override { m_threads.emplace_back(std::move(job)); }

private:
    std::vector<std::thread> m_threads;
};

// Refuses every job, as a pool that is shutting down might.
class RefusingExecutor final : public PoolExecutor {
public:
    void submit(std::function<void()>) override { throw std::runtime_error("pool closed"); }
};

inline shell::CallerWindow main_window()
{
    return {"main", "velm-reader://localhost/index.html"};
}

inline shell::CallerWindow other_window()
{
    return {"settings", "velm-reader://localhost/index.html"};
}

inline shell::CallerWindow navigated_away()
{
    return {"main", "https://example.com/"};
}

} // namespace velm::lib::testing
