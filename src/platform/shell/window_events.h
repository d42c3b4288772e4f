#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velm::shell {

class Shell;

// Window events beyond close and destruction, as start-up handles them. Each is
// called on the main thread; any may be empty.
struct WindowEventHandlers {
    // The window's size changed.
    std::function<void(const std::string& label)> resized;
    // The window gained the keyboard focus.
    std::function<void(const std::string& label)> focused;
    // Local files were dropped onto the window (in drop order).
    std::function<void(const std::string& label, std::vector<std::filesystem::path> paths)> files_dropped;
};

// Connects the handlers to the main window. Main thread, once the window exists
// (from the setup step); does nothing when there is no main window.
void connect_window_events(Shell& shell, WindowEventHandlers handlers);

} // namespace velm::shell
