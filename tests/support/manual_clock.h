#pragma once

#include <atomic>
#include <chrono>

namespace velm::test {

// A monotonic clock that moves only when a test moves it. `clock()` gives a
// callable for the broker's injectable clock; it refers to this object.
class ManualClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    time_point now() const { return m_now.load(); }
    void advance(std::chrono::nanoseconds by) { m_now.store(m_now.load() + by); }
    auto clock() const
    {
        return [this] { return now(); };
    }

private:
    std::atomic<time_point> m_now{time_point{} + std::chrono::hours(1)};
};

} // namespace velm::test
