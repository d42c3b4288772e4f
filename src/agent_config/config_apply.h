#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "agent_config/agent_config_error.h"
#include "agent_config/agent_targets.h"
#include "platform/shell/caller_window.h"

namespace velm::agent_config {

struct AgentConfigPreview {
    std::string agent_id;
    std::string server_name;
    std::string target_path;
    std::string backup_path;
    bool existed = false;
    std::string before_preview;
    std::string after_preview;
    std::string after_sha256;
    std::string format;
    std::vector<std::string> warnings;
};

struct MergePlan {
    AgentConfigPreview preview;
    ResolvedTargetPaths resolved;
    std::optional<std::vector<std::uint8_t>> existing_bytes;
    std::vector<std::uint8_t> after_bytes;
};

// Validates the request, inspects the target without creating anything, reads
// the existing file and merges the entry into it.
Result<MergePlan> compute_merge_in_home(const std::filesystem::path& home, std::string_view agent_id,
                                        std::span<const std::string> asset_paths,
                                        const std::optional<std::string>& server_name);

// Replaces `destination` through a create-only sibling temporary file, synced
// and renamed, refusing a symbolic link or non-regular file at the destination.
// The new file gets `mode` when `keep_mode` is set, else 0600. `name_temp`
// names each attempt (eight at most) from the number of bytes to write.
using TempNamer = std::function<std::string(std::size_t length)>;
std::string sibling_temp_name(std::size_t length);
Result<void> atomic_write_checked(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                                  bool keep_mode, mode_t mode, const TempNamer& name_temp = sibling_temp_name);

// The command bodies, for the home directory given (the commands pass the
// resolved HOME). Replies: {"status":"denied"}, {"status":"available","data":...}
// or {"status":"failed","error":{"code","message"}}.
nlohmann::json preview_local_agent_config(const shell::CallerWindow& caller, std::string_view agent_id,
                                          std::span<const std::string> asset_paths,
                                          const std::optional<std::string>& server_name);
nlohmann::json apply_local_agent_config(const shell::CallerWindow& caller, std::string_view agent_id,
                                        std::span<const std::string> asset_paths,
                                        std::string_view expected_after_sha256,
                                        const std::optional<std::string>& server_name);

} // namespace velm::agent_config
