/*
 * Sets one server's table in TOML text by scanning lines, without parsing and printing the whole
 * document again. merge_codex_toml cuts the text into lines, records the table headers while
 * TomlScanState shows no open value, and refuses text it cannot edit. It then appends a rendered
 * section or puts one in place of the old table. The key helpers look at a single line and ignore
 * marks inside quotes, so they give right answers only for a line that does not begin inside a
 * multi-line value; the scan state tells the merge when that holds.
 */
#include "agent_config/toml_merge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_config/agent_targets.h"

namespace velm::agent_config {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line without the carriage returns and line feeds at its end.
std::string_view content_of(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// Cuts after every line feed; each line keeps its ending.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Joining the pieces gives back the same bytes: "a\nb" becomes "a\n" and "b", and a final line
    // feed adds no empty line after it.
    while (start < text.size()) {
        auto at = text.find('\n', start);
        auto end = at == std::string_view::npos ? text.size() : at + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Position of the first `target` outside basic and literal strings, or npos.
std::size_t find_outside_strings(std::string_view text, char target)
{
    // The quote state starts afresh on each call, so the text must not begin inside a string. A
    // backslash skips the next character only in basic strings, since literal strings have no
    // escapes.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote == '"') {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quote = 0;
        } else if (quote == '\'') {
            if (c == '\'')
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == target) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The lengths must match too, so a longer key such as mcp_servers.x.env is not taken for
// mcp_servers.x.
bool is_key(const std::vector<std::string>& key, std::initializer_list<std::string_view> segments)
{
    if (key.size() != segments.size())
        return false;
    std::size_t i = 0;
    for (auto segment : segments)
        if (key[i++] != segment)
            return false;
    return true;
}

std::optional<std::vector<std::string>> header_key(std::string_view line, TomlHeaderKind& kind)
{
    // The comment goes before the trim, so "[a] # note" is read as "[a]".
    auto text = trim(strip_toml_line_comment(content_of(line)));
    if (!text.starts_with('[') || !text.ends_with(']'))
        return std::nullopt;
    // Double brackets are tried first because "[[a]]" also passes the single-bracket test below.
    if (text.size() >= 4 && text.starts_with("[[") && text.ends_with("]]")) {
        if (auto key = split_toml_dotted_key(text.substr(2, text.size() - 4))) {
            kind = TomlHeaderKind::ArrayOfTables;
            return key;
        }
    }
    if (text.size() >= 2) {
        if (auto key = split_toml_dotted_key(text.substr(1, text.size() - 2))) {
            kind = TomlHeaderKind::Table;
            return key;
        }
    }
    return std::nullopt;
}

bool ends_with_empty_line(std::string_view text)
{
    return text.ends_with("\n\n") || text.ends_with("\r\n\r\n");
}

} // namespace

std::string escape_toml_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input means that added backslashes are not escaped again: a\b becomes
    // a\\b.
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string_view strip_toml_line_comment(std::string_view line)
{
    auto at = find_outside_strings(line, '#');
    return at == std::string_view::npos ? line : line.substr(0, at);
}

// Reduces a bare, literal or basic quoted segment to its plain name, so that "foo" in quotes and
// foo without them compare equal in is_key. An empty segment gives nullopt, which makes
// split_toml_dotted_key reject a key such as a..b as a whole.
std::optional<std::string> parse_toml_header_segment(std::string_view segment)
{
    auto text = trim(segment);
    if (text.empty())
        return std::nullopt;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        return std::string(text.substr(1, text.size() - 2));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        // The JSON parser decodes the escapes of a basic string. With exceptions switched off, a
        // bad string comes back as discarded; an escape that JSON lacks, such as \U, is rejected
        // the same way.
        auto decoded = nlohmann::json::parse(text, nullptr, false);
        if (decoded.is_discarded() || !decoded.is_string())
            return std::nullopt;
        return decoded.get<std::string>();
    }
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return std::nullopt;
    return std::string(text);
}

// Splits at dots outside quotes. The quotes stay in the collected segment because
// parse_toml_header_segment needs them to choose how to decode it: "a.b".c gives the two segments
// a.b and c.
std::optional<std::vector<std::string>> split_toml_dotted_key(std::string_view key)
{
    if (key.empty())
        return std::nullopt;
    std::vector<std::string> segments;
    std::string current;
    char quote = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (quote == '"') {
            current += c;
            if (c == '\\' && i + 1 < key.size())
                current += key[++i];
            else if (c == '"')
                quote = 0;
            continue;
        }
        if (quote == '\'') {
            current += c;
            if (c == '\'')
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            current += c;
        } else if (c == '.') {
            auto segment = parse_toml_header_segment(current);
            if (!segment)
                return std::nullopt;
            segments.push_back(std::move(*segment));
            current.clear();
        } else {
            current += c;
        }
    }
    if (quote)
        return std::nullopt;
    auto last = parse_toml_header_segment(current);
    if (!last)
        return std::nullopt;
    segments.push_back(std::move(*last));
    return segments;
}

std::optional<std::vector<std::string>> extract_toml_assignment_key(std::string_view line)
{
    auto text = trim(strip_toml_line_comment(line));
    // The first equals sign outside quotes ends the key, so "a=b" = 1 has the key a=b. The value
    // is not examined.
    auto at = find_outside_strings(text, '=');
    if (at == std::string_view::npos)
        return std::nullopt;
    return split_toml_dotted_key(text.substr(0, at));
}

// Advances the state over one line, given without its line ending. Strings, brackets and braces
// may stay open into the next line only through the state; broken is never reset here, so one bad
// line marks the whole scan.
void update_toml_scan_state(std::string_view line, TomlScanState& state)
{
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        if (state.multiline_delimiter) {
            char quote = (*state.multiline_delimiter)[0];
            // Only basic strings have escapes. Skipping two characters may step past the end of
            // the line, which simply ends the loop.
            if (quote == '"' && line[i] == '\\') {
                i += 2;
                continue;
            }
            if (line[i] == quote) {
                std::size_t run = 0;
                while (i + run < n && line[i + run] == quote)
                    ++run;
                // One or two quotes are content. Up to two content quotes may touch the closing
                // three, so a run of 3 to 5 closes the string and 6 or more is broken.
                if (run >= 3) {
                    if (run > 5)
                        state.broken = true;
                    state.multiline_delimiter.reset();
                }
                i += run;
                continue;
            }
            ++i;
            continue;
        }
        char c = line[i];
        if (c == '#')
            return;
        // Must come before the single-quote cases, which would read three quotes as an empty
        // string followed by a new opening quote.
        if (n - i >= 3 && (line.substr(i, 3) == "\"\"\"" || line.substr(i, 3) == "'''")) {
            state.multiline_delimiter = std::string(line.substr(i, 3));
            i += 3;
            continue;
        }
        if (c == '"') {
            ++i;
            while (i < n && line[i] != '"') {
                if (line[i] == '\\')
                    ++i;
                ++i;
            }
            // A basic string has to close on its own line. A backslash as the last character also
            // ends up here, because its skip moves past the end.
            if (i >= n) {
                state.broken = true;
                return;
            }
            ++i;
            continue;
        }
        if (c == '\'') {
            auto close = line.find('\'', i + 1);
            if (close == std::string_view::npos) {
                state.broken = true;
                return;
            }
            i = close + 1;
            continue;
        }
        if (c == '[')
            ++state.bracket_depth;
        else if (c == '{')
            ++state.brace_depth;
        else if (c == ']') {
            // A closer without an opener is marked broken instead of making the depth negative,
            // where a later opener could cancel it out.
            if (state.bracket_depth == 0)
                state.broken = true;
            else
                --state.bracket_depth;
        } else if (c == '}') {
            if (state.brace_depth == 0)
                state.broken = true;
            else
                --state.brace_depth;
        }
        ++i;
    }
}

// Returns the section without a final line break, which callers add. The server name goes into the
// header as it stands, so it must be a valid bare key.
std::string render_codex_toml_section(std::string_view server_name, std::span<const std::string> paths,
                                      std::string_view line_break, bool is_new,
                                      std::span<const std::string> kept_lines)
{
    std::vector<std::string> lines;
    lines.push_back(fmt::format("[mcp_servers.{}]", server_name));
    lines.push_back(fmt::format("command = \"{}\"", escape_toml_string(mcp_command)));
    lines.emplace_back("args = [");
    auto args = build_mcp_args(paths);
    for (std::size_t i = 0; i < args.size(); ++i)
        lines.push_back(fmt::format("  \"{}\"{}", escape_toml_string(args[i]), i + 1 < args.size() ? "," : ""));
    lines.emplace_back("]");
    // Written only for a new table; on an update, any such setting from the old table arrives
    // through kept_lines and must not appear twice.
    if (is_new)
        lines.emplace_back("required = true");
    for (const auto& kept : kept_lines)
        lines.push_back(kept);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += line_break;
        out += lines[i];
    }
    return out;
}

Result<std::string> merge_codex_toml(const std::optional<std::string_view>& existing, std::string_view server_name,
                                     std::span<const std::string> paths, std::vector<std::string>& warnings)
{
    if (!existing)
        return render_codex_toml_section(server_name, paths, "\n", true, {}) + "\n";
    auto text = *existing;
    std::string out;
    // The mark would otherwise stick to the first line and spoil its header or key. It goes into
    // the output first, so the later returns keep it.
    if (text.size() >= 3 && text.starts_with(bom)) {
        text.remove_prefix(3);
        out += bom;
    }
    // A single CRLF anywhere in the text makes the added lines use CRLF.
    const std::string_view line_break = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    if (trim(text).empty())
        return out + render_codex_toml_section(server_name, paths, line_break, true, {}) + std::string(line_break);

    const std::string name(server_name);
    auto lines = split_lines(text);
    std::vector<TomlHeader> headers;
    std::vector<std::string> current_table;
    TomlScanState state;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        auto line = content_of(lines[index]);
        // Inside an open value a line only advances the scanner. Without this, an array row such
        // as [x] would be recorded as a table header.
        if (!state.clear()) {
            update_toml_scan_state(line, state);
            continue;
        }
        TomlHeaderKind kind{};
        if (auto key = header_key(line, kind)) {
            headers.push_back({index, kind, *key});
            current_table = std::move(*key);
            continue;
        }
        if (auto key = extract_toml_assignment_key(line)) {
            if (!is_key(current_table, {"mcp_servers", name})) {
                // The full path is the current table plus the assigned key, so for a server named
                // x both "x = {}" under [mcp_servers] and a top-level "mcp_servers.x.command" are
                // caught. Adding a table beside either would define the same key twice.
                auto joined = current_table;
                joined.insert(joined.end(), key->begin(), key->end());
                bool conflict = is_key(joined, {"mcp_servers"}) ||
                                (joined.size() >= 2 && joined[0] == "mcp_servers" && joined[1] == name);
                if (conflict)
                    return fail(codes::malformed_config,
                                fmt::format("Existing TOML config defines conflicting inline or dotted key for "
                                            "mcp_servers.{}; refusing to overwrite.",
                                            name));
            }
        }
        update_toml_scan_state(line, state);
    }
    // clear() does not look at broken, so both are tested. This must pass before any editing,
    // since header positions found in unbalanced text cannot be relied on.
    if (!state.clear() || state.broken)
        return fail(codes::malformed_config, "Existing TOML config contains unterminated strings, arrays, or inline tables.");

    // Holds indexes into headers, not line numbers; the next header is then the entry after the
    // match.
    std::vector<std::size_t> matches;
    for (std::size_t h = 0; h < headers.size(); ++h) {
        if (!is_key(headers[h].key, {"mcp_servers", name}))
            continue;
        if (headers[h].kind == TomlHeaderKind::ArrayOfTables)
            return fail(codes::malformed_config,
                        fmt::format("Existing TOML config defines array-of-tables [[mcp_servers.{}]]; refusing to "
                                    "overwrite.",
                                    name));
        matches.push_back(h);
        if (matches.size() > 1)
            return fail(codes::malformed_config,
                        fmt::format("Existing TOML config defines duplicate [mcp_servers.{}] tables.", name));
    }

    if (matches.empty()) {
        // Ends the last line if needed, then adds an empty one: "a = 1" becomes "a = 1\n\n" before
        // the new section.
        std::string body(text);
        if (!body.ends_with('\n'))
            body += line_break;
        if (!ends_with_empty_line(body))
            body += line_break;
        return out + body + render_codex_toml_section(server_name, paths, line_break, true, {}) +
               std::string(line_break);
    }

    warnings.push_back(
        fmt::format("Existing [mcp_servers.{}] section will be updated; a .bak backup will be created.", name));
    const auto& header = headers[matches.front()];
    const std::size_t start = header.line;
    std::size_t end = matches.front() + 1 < headers.size() ? headers[matches.front() + 1].line : lines.size();
    // Blank and comment lines just above the next header, or at the end of the file, stay outside
    // the replaced range and are copied as they were. The bound keeps the header line itself
    // inside the range.
    while (end > start + 1) {
        auto trimmed = trim(content_of(lines[end - 1]));
        if (!trimmed.empty() && !trimmed.starts_with('#'))
            break;
        --end;
    }

    std::vector<std::string> kept;
    TomlScanState body_state;
    bool keep_current = true;
    for (std::size_t index = start + 1; index < end; ++index) {
        auto line = content_of(lines[index]);
        // The choice is made only where an assignment can start and holds for its continuation
        // lines. An old args array spread over "args = [", its items and "]" is therefore dropped
        // whole, while comments between assignments are kept.
        if (body_state.clear()) {
            auto key = extract_toml_assignment_key(line);
            keep_current = !(key && (is_key(*key, {"command"}) || is_key(*key, {"args"})));
        }
        if (keep_current)
            kept.emplace_back(line);
        update_toml_scan_state(line, body_state);
    }
    // Blank lines at both edges go, so that repeated merges do not pile up space around the kept
    // settings.
    while (!kept.empty() && trim(kept.front()).empty())
        kept.erase(kept.begin());
    while (!kept.empty() && trim(kept.back()).empty())
        kept.pop_back();

    for (std::size_t index = 0; index < start; ++index)
        out += lines[index];
    out += render_codex_toml_section(server_name, paths, line_break, false, kept);
    out += line_break;
    if (end < lines.size()) {
        // Adds an empty line before a following header or comment, but not when a blank line is
        // already there.
        if (!trim(content_of(lines[end])).empty())
            out += line_break;
        for (std::size_t index = end; index < lines.size(); ++index)
            out += lines[index];
    }
    return out;
}

} // namespace velm::agent_config
