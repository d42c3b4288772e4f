#pragma once

#include <functional>
#include <string_view>

namespace velm::lib {

// Broken start-up and platform invariants stop the program with one of these.
// They are never shown to the page.
namespace fatal {
inline constexpr std::string_view startup_failed = "native reader startup failed";
inline constexpr std::string_view main_window = "main Reader window";
inline constexpr std::string_view layout_main_thread = "native Reader layout requires main thread";
inline constexpr std::string_view spawn_failed = "failed to spawn thread";
inline constexpr std::string_view config_thread = "unable to create thread with 8MiB stack";
inline constexpr std::string_view state_missing = "state() called before manage() for ";
inline constexpr std::string_view state_twice = "manage() called twice for ";
} // namespace fatal

// Writes `message` (and `detail`, when given, after ": ") to standard error and
// aborts the process.
[[noreturn]] void stop_program(std::string_view message, std::string_view detail = {});

// Starts `work` on a detached thread of its own; a thread that cannot be
// started stops the program with "failed to spawn thread".
void spawn_detached(std::function<void()> work);

} // namespace velm::lib
