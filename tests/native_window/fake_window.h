#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/ipc.h"
#include "native_window/window_control.h"

namespace velm::test {

// A window that records every request it gets, in order.
class FakeWindow final : public native_window::WindowControl {
public:
    explicit FakeWindow(std::string label = "main") : m_label(std::move(label)) {}

    // What the queries answer; nothing stands for a failed query.
    std::optional<bool> fullscreen = false;
    // Starts hidden, so a test can tell whether the code under test asked for the window to be
    // shown.
    std::optional<bool> visible = false;
    bool has_monitor = true;

    std::string label() const override { return m_label; }
    std::optional<bool> is_fullscreen() override { return fullscreen; }
    std::optional<bool> is_visible() override { return visible; }
    void show() override
    {
        record("show");
        // This tests whether there is an answer, not whether it is true: false becomes true, but
        // an unknown visibility stays unknown after show().
        if (visible)
            visible = true;
    }
    void unminimize() override { record("unminimize"); }
    void focus() override { record("focus"); }
    void evaluate_script(std::string script) override
    {
        // Scripts are kept apart from the calls, so a test can require that a script ran and that
        // the window was otherwise left alone.
        std::lock_guard lock(m_mutex);
        m_scripts.push_back(std::move(script));
    }
    void request_close() override { record("close"); }
    bool fit_to_work_area() override
    {
        // The attempt is recorded even when has_monitor makes it fail.
        record("fit");
        return has_monitor;
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> scripts() const
    {
        std::lock_guard lock(m_mutex);
        return m_scripts;
    }
    // Clears both records but leaves the chosen answers, so one window can serve several cases in
    // a loop.
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
        m_scripts.clear();
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    std::string m_label;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_scripts;
};

// The application handle: a set of windows, the exit requests it received and
// a switch for "this is the main thread".
class FakeApp final : public native_window::AppControl {
public:
    // The transparent comparator lets window() search with a string_view without building a
    // string.
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
    bool main_thread = true;

    std::shared_ptr<FakeWindow> add(const std::string& label = "main")
    {
        auto window = std::make_shared<FakeWindow>(label);
        // Adding a label again replaces the window in the map; a test that holds the earlier
        // pointer still owns that window.
        windows[label] = window;
        return window;
    }

    native_window::WindowPtr window(std::string_view label) override
    {
        auto it = windows.find(label);
        // An unknown label gives null, which is how a test plays a window that has gone.
        return it == windows.end() ? nullptr : it->second;
    }
    void request_exit(int code) override
    {
        std::lock_guard lock(m_mutex);
        m_exits.push_back(code);
    }
    bool on_main_thread() const override { return main_thread; }
    // Runs the task at once on the calling thread, whatever main_thread says, so its effects are
    // there when the call returns.
    void run_on_main(std::function<void()> task) override { task(); }

    std::vector<int> exits() const
    {
        std::lock_guard lock(m_mutex);
        return m_exits;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_exits;
};

// Page events as they would be sent.
class FakeEvents final : public ipc::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
        bool operator==(const Event&) const = default;
    };
    void emit(const std::string& name, const std::string& payload_json) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({name, payload_json});
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace velm::test
