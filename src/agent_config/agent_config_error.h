#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velm::agent_config {

// Reason codes of the agent configuration commands, sent to the page as they stand.
namespace codes {
inline constexpr std::string_view unknown_agent = "agent_config.unknown_agent";
inline constexpr std::string_view invalid_server_name = "agent_config.invalid_server_name";
inline constexpr std::string_view invalid_asset_paths = "agent_config.invalid_asset_paths";
inline constexpr std::string_view home_unavailable = "agent_config.home_unavailable";
inline constexpr std::string_view symlink_refused = "agent_config.symlink_refused";
inline constexpr std::string_view unsafe_path = "agent_config.unsafe_path";
inline constexpr std::string_view file_too_large = "agent_config.file_too_large";
inline constexpr std::string_view malformed_config = "agent_config.malformed_config";
inline constexpr std::string_view io_failed = "agent_config.io_failed";
inline constexpr std::string_view sha256_mismatch = "agent_config.sha256_mismatch";
} // namespace codes

// A refused or failed request: a reason code and an English message.
struct [[nodiscard]] AgentConfigError {
    std::string code;
    std::string message;

    static AgentConfigError create(std::string_view code, std::string_view message)
    {
        return {std::string(code), std::string(message)};
    }
};

template<typename T>
using Result = std::expected<T, AgentConfigError>;

inline std::unexpected<AgentConfigError> fail(std::string_view code, std::string_view message)
{
    return std::unexpected(AgentConfigError::create(code, message));
}

} // namespace velm::agent_config
