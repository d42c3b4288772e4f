#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_config/agent_config_error.h"
#include "agent_config/agent_targets.h"

namespace velm::agent_config {

// The new text of a JSON host file with the server entry set under `server_name`
// and every other member kept. Deterministic: keys sorted at every level,
// two-space indentation, a final line feed, a leading byte order mark kept.
// `existing` must already be UTF-8; absent means there is no file.
Result<std::string> merge_json_config(const std::optional<std::string_view>& existing, TargetFormat format,
                                      std::string_view server_name, std::span<const std::string> paths,
                                      std::vector<std::string>& warnings);

} // namespace velm::agent_config
