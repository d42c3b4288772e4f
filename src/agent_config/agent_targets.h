#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_config/agent_config_error.h"

namespace velm::agent_config {

enum class TargetFormat {
    McpServersJson, // entries in the object "mcpServers"
    OpencodeJson,   // entries in the object "mcp", opencode's own entry form
    CodexToml,      // one [mcp_servers.<name>] table per server
};

// "json" or "toml", as the replies name the format.
std::string_view format_name(TargetFormat format);

struct AgentTarget {
    std::string_view id;
    std::vector<std::string_view> relative_path;
    TargetFormat format;
};

inline constexpr std::string_view mcp_command = "npx";
inline constexpr std::string_view mcp_package = "@tarsel/velm-mcp-server@0.9.0";
inline constexpr std::string_view default_server_name = "velm";
inline constexpr std::size_t max_config_bytes = 2 * 1024 * 1024;

// The six hosts, in table order.
const std::vector<AgentTarget>& agent_targets();

// The host whose id equals the trimmed text exactly.
Result<AgentTarget> lookup_target(std::string_view agent_id);

// "-y", the package, "--asset" and a path for each path, "--allow-read".
std::vector<std::string> build_mcp_args(std::span<const std::string> paths);

// The server name in use ("velm" when none is given), or the refusal.
Result<std::string> validate_server_name(const std::optional<std::string>& name);

// The accepted document paths: trimmed, checked, duplicates dropped in order.
Result<std::vector<std::string>> validate_asset_paths(std::span<const std::string> paths);

// HOME, or USERPROFILE when HOME is not set at all; it must be absolute.
Result<std::filesystem::path> resolve_current_home_dir();

struct ResolvedTargetPaths {
    std::filesystem::path target_path;
    std::filesystem::path backup_path;
    std::filesystem::path orig_backup_path;
    bool parent_missing = false;
    bool target_exists = false;
};

// Checks every element from HOME down to the target without following links.
// With `create_parents` missing directories are made one level at a time;
// without it a missing parent is only reported.
Result<ResolvedTargetPaths> inspect_and_validate_target_paths(const std::filesystem::path& home,
                                                              std::span<const std::string_view> relative_path,
                                                              bool create_parents);

std::filesystem::path backup_path_for(const std::filesystem::path& path);
std::filesystem::path orig_backup_path_for(const std::filesystem::path& path);

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// True for a character below U+0020 or in U+007F..U+009F.
bool has_control_character(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view text);

} // namespace velm::agent_config
