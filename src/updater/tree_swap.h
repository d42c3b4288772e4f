#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater_state.h"

namespace velm::updater {

// "<pid>-<nanoseconds since the epoch>": names one installation's staging
// folder and backup.
std::string unique_update_nonce();

// ".<name>.prev-update-<nonce>" beside the tree.
std::filesystem::path backup_path_for(const std::filesystem::path& tree, std::string_view nonce);

// Moves `current` aside to `backup` and `next` into its place, each by one
// rename in the same folder; when the second rename fails the first is undone.
// Failure: "replace-failed", with `current` in place.
Outcome<void> atomic_swap_app_bundle(const std::filesystem::path& current, const std::filesystem::path& next,
                                     const std::filesystem::path& backup);

// The relaunch helper, run by /bin/sh with $1 the process to wait for, $2 the
// tree and $3 the backup: waits up to 30 s for the process to end, then
// removes the backup and starts the tree's program in a session of its own.
// If the process is still there after 30 s it does nothing more.
extern const std::string_view relaunch_script;

// Starts a program detached from this one; false when it could not start.
using DetachedSpawn = std::function<bool(const std::vector<std::string>& argv)>;
// posix_spawn in a new session, standard streams on /dev/null, never waited for.
bool spawn_detached(const std::vector<std::string>& argv);

// Starts the relaunch helper for `tree` after process `pid`; "relaunch-failed"
// when it could not start.
Outcome<void> schedule_tree_relaunch(const std::filesystem::path& tree, const std::filesystem::path& backup, pid_t pid,
                                     const DetachedSpawn& spawn);

} // namespace velm::updater
