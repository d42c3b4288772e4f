#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_window/window_control.h"

namespace velm::native_window {

using Json = nlohmann::json;

// The value of the page's `data-platform` attribute and of the ready reply.
inline constexpr std::string_view platform = "linux";

// How long the window may stay hidden when the page never reports ready.
inline constexpr std::chrono::nanoseconds show_fallback_delay = std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);

// Set by whichever of the page's ready call and the show fallback comes first.
inline std::atomic<bool> WINDOW_READY{false};
// The fullscreen state last written into the page.
inline std::atomic<bool> LAST_FULLSCREEN{false};

// The script that tells the page its platform and fullscreen state.
std::string ready_script(bool fullscreen);
// The script that tells the page a new fullscreen state.
std::string fullscreen_script(bool fullscreen);

// The page has mounted: mirror the fullscreen state into it and show the window
// unless the fallback already did (and it is still visible). Answers the ready
// reply {"platform":"linux","status":"available"}. Main thread.
Json window_ready(WindowControl& window);

// Pushes a fullscreen change into the page; a repeated state runs no script.
// The title-bar buttons have no counterpart to re-apply on Linux.
void sync_window_chrome(WindowControl& window);

// The one-time layout while the window is still hidden: fit it to the work area
// of its monitor. Must run on the main thread (else the program stops).
std::expected<void, std::string> install(AppControl& app, WindowControl& window);

using Sleep = std::function<void(std::chrono::nanoseconds)>;

// The body of the show fallback: wait, then show the main window unless the
// page's ready call came first.
void run_show_fallback(AppControl& app, const Sleep& sleep);

// Starts the show fallback on a thread of its own.
void start_show_fallback(AppControl& app);

} // namespace velm::native_window
