#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_config/agent_config_error.h"

namespace velm::agent_config {

// A line scanner for the codex host's TOML file: it finds table headers and
// assignment keys and tracks open strings and brackets, so that every line
// outside the server's own table is copied byte for byte.

enum class TomlHeaderKind { Table, ArrayOfTables };

struct TomlHeader {
    std::size_t line = 0;
    TomlHeaderKind kind = TomlHeaderKind::Table;
    std::vector<std::string> key;
};

struct TomlScanState {
    std::optional<std::string> multiline_delimiter;
    int bracket_depth = 0;
    int brace_depth = 0;
    bool broken = false;

    bool clear() const { return !multiline_delimiter && bracket_depth == 0 && brace_depth == 0; }
};

// Appends the [mcp_servers.<name>] table or rewrites the existing one in place.
Result<std::string> merge_codex_toml(const std::optional<std::string_view>& existing, std::string_view server_name,
                                     std::span<const std::string> paths, std::vector<std::string>& warnings);

std::string render_codex_toml_section(std::string_view server_name, std::span<const std::string> paths,
                                      std::string_view line_break, bool is_new,
                                      std::span<const std::string> kept_lines);
std::string escape_toml_string(std::string_view text);
std::string_view strip_toml_line_comment(std::string_view line);
std::optional<std::vector<std::string>> extract_toml_assignment_key(std::string_view line);
std::optional<std::vector<std::string>> split_toml_dotted_key(std::string_view key);
std::optional<std::string> parse_toml_header_segment(std::string_view segment);
void update_toml_scan_state(std::string_view line, TomlScanState& state);

} // namespace velm::agent_config
