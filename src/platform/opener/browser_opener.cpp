/*
 * Hands a URL to an external program and reports whether that program exited with status 0.
 * browser_argv picks the program: the installed test opener if there is one, otherwise gio.
 * open_in_browser waits for it without a limit, while open_in_browser_until polls so that a flag
 * or a deadline can end the wait. The program is started directly, not through a shell, so the URL
 * stays one argument whatever characters it holds.
 */
#include "platform/opener/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <signal.h>

extern char** environ;

namespace velm::opener {

namespace {

constexpr std::string_view gio_program = "/usr/bin/gio";

std::mutex g_mutex;
// Guarded by g_mutex; no value means gio is used.
std::optional<std::string> g_test_opener;

} // namespace

namespace {

// Starts `argv` with its standard streams on /dev/null; 0 when it cannot start.
pid_t spawn_quietly(const std::vector<std::string>& argv)
{
    // posix_spawn does not search PATH, so a bare name would be looked up in the current
    // directory.
    if (argv.empty() || !argv.front().starts_with("/"))
        return 0;
    std::vector<char*> args;
    // These pointers borrow the strings in argv, which must stay alive and unchanged until
    // posix_spawn returns.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, and 0 means success.
    int spawned = posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

} // namespace

Launch open_in_browser_until(std::string_view url, const std::atomic<bool>& stop, std::chrono::milliseconds limit)
{
    pid_t pid = spawn_quietly(browser_argv(url));
    if (pid <= 0)
        return Launch::failed;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stop.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG makes this return 0 while the child still runs. Once it returns the pid, the
        // child is reaped and the pid must not be waited for or signalled again.
        pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Launch::opened : Launch::failed;
        if (waited == -1 && errno != EINTR)
            return Launch::failed;
        // The pause bounds how late an exit or a stop is noticed, roughly 20 ms, without keeping a
        // core busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    // The killed child still has to be collected, or it would remain as a zombie. A signal may
    // interrupt the wait, hence the retry.
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return Launch::stopped;
}

bool run_program(const std::vector<std::string>& argv)
{
    if (argv.empty() || !argv.front().starts_with("/"))
        return false;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    pid_t waited = 0;
    do {
        // Blocks until the program exits, however long that takes.
        waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    // The exit status is meaningful only after a normal exit, so WIFEXITED is tested first; a
    // program killed by a signal counts as failed.
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> browser_argv(std::string_view url)
{
    {
        std::lock_guard lock(g_mutex);
        // The path is copied while the lock is held, so a later install_test_opener cannot affect
        // the returned arguments.
        if (g_test_opener)
            return {*g_test_opener, std::string(url)};
    }
    return {std::string(gio_program), "open", std::string(url)};
}

bool open_in_browser(std::string_view url)
{
    return run_program(browser_argv(url));
}

std::optional<std::string> test_opener_from_env(EnvReader read)
{
    if (!read)
        read = [](const char* name) -> const char* { return std::getenv(name); };
    const char* program = read("VELM_TEST_OPENER");
    if (!program || !*program)
        return std::nullopt;
    if (program[0] != '/') {
        std::fputs("velm-reader: VELM_TEST_OPENER is not an absolute path; ignored\n", stderr);
        return std::nullopt;
    }
    return std::string(program);
}

void install_test_opener(std::optional<std::string> program)
{
    std::lock_guard lock(g_mutex);
    // Passing nullopt brings gio back for later calls.
    g_test_opener = std::move(program);
}

} // namespace velm::opener
