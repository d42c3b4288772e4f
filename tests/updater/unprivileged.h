#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace velm::updater::testing {

// Runs `body` in a child process without the power to write where the folder
// permissions forbid it: as root the child drops to the "nobody" user first.
// The child's answer is whether `body` returned true.
inline bool run_unprivileged(const std::function<bool()>& body)
{
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace velm::updater::testing
