#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::opener {

// Runs `argv` (argv[0] an absolute program path, no shell) with its standard
// streams on /dev/null and waits for it. True only when it exits normally with
// code 0.
bool run_program(const std::vector<std::string>& argv);

// The program and arguments that open `url` in the system browser: GIO's
// "gio open URL", or the test opener with the URL as its one argument.
std::vector<std::string> browser_argv(std::string_view url);

// Opens `url` in the system browser and waits for the launcher to hand it over.
// The URL is one argument of its own; it never passes through a shell.
bool open_in_browser(std::string_view url);

// Like `open_in_browser`, but the wait is polled every 20 ms and ends when
// `stop` is set or `limit` has passed; the launcher is then killed and reaped.
enum class Launch { opened, failed, stopped };
Launch open_in_browser_until(std::string_view url, const std::atomic<bool>& stop, std::chrono::milliseconds limit);

// Under automation a test names a program (VELM_TEST_OPENER, an absolute path)
// that receives every URL instead of the system browser. `read` is getenv when
// not given; anything but an absolute path is reported and ignored.
using EnvReader = const char* (*)(const char*);
std::optional<std::string> test_opener_from_env(EnvReader read = nullptr);
void install_test_opener(std::optional<std::string> program);

} // namespace velm::opener
