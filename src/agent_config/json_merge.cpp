/*
 * Merges one server entry into a JSON config text and returns the whole new document, touching no
 * files itself. The text is scanned for depth, parsed, changed in memory and written out again, so
 * the values of other keys survive but their layout and key order do not. Input it cannot take as
 * a JSON object is refused, never replaced.
 */
#include "agent_config/json_merge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velm::agent_config {

namespace {

using Json = nlohmann::json; // objects keep their keys in byte order

constexpr std::string_view bom = "\xEF\xBB\xBF";

// Writing the document back recurses once per level, so a file nested deeper
// than any real configuration is refused as malformed rather than allowed to
// exhaust the stack.
constexpr int max_nesting = 512;

// Runs before the parser and counts only brackets outside strings: depth 512 passes, the bracket
// opening level 513 fails. Mismatched brackets are left for the parser to refuse.
bool nested_too_deep(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Json build_entry(TargetFormat format, std::span<const std::string> paths)
{
    auto args = build_mcp_args(paths);
    // opencode takes program and arguments as one array; the other form keeps them in separate
    // fields.
    if (format == TargetFormat::OpencodeJson) {
        Json command = Json::array({std::string(mcp_command)});
        for (auto& arg : args)
            command.push_back(std::move(arg));
        return Json{{"type", "local"}, {"command", std::move(command)}, {"enabled", true}};
    }
    return Json{{"command", std::string(mcp_command)}, {"args", std::move(args)}};
}

} // namespace

Result<std::string> merge_json_config(const std::optional<std::string_view>& existing, TargetFormat format,
                                      std::string_view server_name, std::span<const std::string> paths,
                                      std::vector<std::string>& warnings)
{
    Json root = Json::object();
    bool had_bom = false;
    if (existing) {
        auto text = *existing;
        if (text.size() >= 3 && text.starts_with(bom)) {
            text.remove_prefix(3);
            had_bom = true;
        }
        if (nested_too_deep(text))
            return fail(codes::malformed_config, "Existing JSON config is malformed; refusing to overwrite.");
        // The two false arguments turn off exceptions, so bad input yields a discarded value, and
        // comments, which count as errors. An empty file is refused too, while a missing one
        // starts as an empty object.
        root = Json::parse(text, nullptr, false, false);
        if (root.is_discarded())
            return fail(codes::malformed_config, "Existing JSON config is malformed; refusing to overwrite.");
        if (!root.is_object())
            return fail(codes::malformed_config,
                        "Existing JSON config root must be a JSON object; refusing to overwrite.");
    }

    const std::string container = format == TargetFormat::OpencodeJson ? "mcp" : "mcpServers";
    // A missing container is added, but one holding null or an array is refused.
    auto found = root.find(container);
    if (found == root.end())
        found = root.emplace(container, Json::object()).first;
    else if (!found->is_object())
        return fail(codes::malformed_config,
                    fmt::format("Existing '{}' field is not a JSON object; refusing to overwrite.", container));

    // The assignment replaces an entry of the same name whole, dropping any extra fields it had.
    std::string name(server_name);
    if (found->contains(name))
        warnings.push_back(
            fmt::format("Existing {}.{} entry will be updated; a .bak backup will be created.", container, name));
    (*found)[name] = build_entry(format, paths);

    // The mark removed before parsing is put back, and becomes part of the digest.
    std::string out = had_bom ? std::string(bom) : std::string();
    out += root.dump(2, ' ', false, Json::error_handler_t::strict);
    out += '\n';
    return out;
}

} // namespace velm::agent_config
