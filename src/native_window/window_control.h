#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velm::native_window {

// One window of the desktop shell, as start-up, shutdown and the window
// lifecycle use it. Queries answer nothing when they fail; requests are best
// effort and their failures are ignored. The shell implements it over GTK;
// tests use a fake.
class WindowControl {
public:
    virtual ~WindowControl() = default;

    virtual std::string label() const = 0;
    virtual std::optional<bool> is_fullscreen() = 0;
    virtual std::optional<bool> is_visible() = 0;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    // Runs `script` in the window's page; the result is not read.
    virtual void evaluate_script(std::string script) = 0;
    // Asks the window to close, as if its close button was used.
    virtual void request_close() = 0;
    // Main thread only: sizes the window to the work area of its monitor (the
    // primary one when it has none). False when no monitor could be found; the
    // window then keeps its configured size.
    virtual bool fit_to_work_area() = 0;
};

using WindowPtr = std::shared_ptr<WindowControl>;

// The application handle, as far as start-up and the window lifecycle need it.
class AppControl {
public:
    virtual ~AppControl() = default;

    // The window with `label`, or null when there is none (any more).
    virtual WindowPtr window(std::string_view label) = 0;
    // Raises an exit request with `code`; it passes through the exit handler.
    virtual void request_exit(int code) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs `task` on the main thread (at once when already there).
    virtual void run_on_main(std::function<void()> task) = 0;
};

inline constexpr std::string_view main_label = "main";

} // namespace velm::native_window
