/*
 * Puts a new tree in the place of the running one and restarts the program from it. The swap is
 * made of renames, and the old tree stays as a backup until the relaunch helper, a small shell
 * script, has seen the old process end. The helper must outlive its parent, so it is started in a
 * new session.
 */
#include "updater/tree_swap.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

extern char** environ;

namespace velm::updater {

namespace fs = std::filesystem;

// kill -0 only asks whether the process exists; 300 rounds of 0.1 s give the 30 s. The second test
// tells an ended process from a timeout, which leaves the backup alone. Quoted parameters keep
// spaces in paths intact.
const std::string_view relaunch_script =
    "pid=\"$1\"; app=\"$2\"; bak=\"$3\"; i=0; "
    "while [ \"$i\" -lt 300 ] && kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; i=$((i+1)); done; "
    "if kill -0 \"$pid\" 2>/dev/null; then exit 0; fi; "
    "rm -rf \"$bak\"; exec /usr/bin/setsid -f \"$app/bin/velm-reader\"";

std::string unique_update_nonce()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return fmt::format("{}-{}", ::getpid(), static_cast<unsigned long long>(nanos));
}

fs::path backup_path_for(const fs::path& tree, std::string_view nonce)
{
    return tree.parent_path() / fmt::format(".{}.prev-update-{}", tree.filename().string(), nonce);
}

Outcome<void> atomic_swap_app_bundle(const fs::path& current, const fs::path& next, const fs::path& backup)
{
    if (std::rename(current.c_str(), backup.c_str()) != 0)
        return std::unexpected(std::string(codes::replace_failed));
    // Works because the first rename freed the name: a rename cannot replace a directory that
    // still has files in it.
    if (std::rename(next.c_str(), current.c_str()) == 0)
        return {};
    (void)std::rename(backup.c_str(), current.c_str());
    return std::unexpected(std::string(codes::replace_failed));
}

bool spawn_detached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ready = true;
    // Once a step fails, `ready` skips the remaining ones, yet control still reaches the two
    // destroy calls below.
    for (int fd = 0; fd <= 2; ++fd)
        ready = ready && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    ready = ready && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    bool started = ready && posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

Outcome<void> schedule_tree_relaunch(const fs::path& tree, const fs::path& backup, pid_t pid, const DetachedSpawn& spawn)
{
    // "_" fills $0, so that the process id, tree and backup arrive as $1, $2 and $3.
    std::vector<std::string> argv{"/bin/sh", "-c", std::string(relaunch_script), "_", std::to_string(pid),
                                  tree.string(), backup.string()};
    if (!spawn(argv))
        return std::unexpected(std::string(codes::relaunch_failed));
    return {};
}

} // namespace velm::updater
