/*
 * Knows where each supported agent keeps its configuration, and vets the names and paths that go
 * into it. lookup_target yields path components relative to the home directory,
 * resolve_current_home_dir supplies that directory, and inspect_and_validate_target_paths walks
 * from one to the other without following links, returning the target and its two backup paths.
 * Asset paths go through validate_asset_paths before build_mcp_args, which adds them to the
 * command line unchecked. Failures are returned as a reason code with a message; nothing here
 * reads or writes the configuration files themselves.
 */
#include "agent_config/agent_targets.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/sha.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace velm::agent_config {

namespace {

// Counted before duplicates are dropped, so 17 copies of one path are refused. The refusal message
// repeats the number and has to change with it.
constexpr std::size_t max_asset_paths = 16;
// Measured in bytes on the text as received, before white space is trimmed.
constexpr std::size_t max_asset_path_bytes = 4096;

// Length of the Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text)
{
    if (text.empty())
        return 0;
    // Plain char may be signed, in which case a comparison with 0xC2 or 0xE2 would never match.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(0);
    if (first == ' ' || (first >= 0x09 && first <= 0x0D))
        return 1;
    // U+0085 and U+00A0, which take two bytes in UTF-8.
    if (text.size() >= 2 && first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2;
    if (text.size() >= 3) {
        unsigned b1 = byte(1), b2 = byte(2);
        if (first == 0xE1 && b1 == 0x9A && b2 == 0x80) // U+1680
            return 3;
        // The range stops at U+200A, so the zero-width space U+200B (E2 80 8B) does not count as
        // white space.
        if (first == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3; // U+2000..200A, 2028, 2029, 202F
        if (first == 0xE2 && b1 == 0x81 && b2 == 0x9F) // U+205F
            return 3;
        if (first == 0xE3 && b1 == 0x80 && b2 == 0x80) // U+3000
            return 3;
    }
    return 0;
}

// Length of the Unicode white-space character that ends `text`, or 0.
std::size_t white_space_before_end(std::string_view text)
{
    // Tries the last one, two and three bytes, since UTF-8 can't be read backwards directly. For
    // text ending in E2 80 83, the tails 83 and 80 83 match nothing and the three-byte tail gives
    // 3. The length must match exactly, so that the character found reaches the end of the text.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        auto tail = text.substr(text.size() - len);
        if (white_space_at(tail) == len)
            return len;
    }
    return 0;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Accepts three forms whatever the platform: "/a.velm", "C:\a.velm" with either slash, and
// "\\server\share\a.velm". This is a test of the text alone; the disk is not consulted.
bool is_absolute_local(std::string_view path)
{
    if (path.starts_with('~'))
        return false;
    // The root alone names no file.
    if (path.starts_with('/'))
        return path.size() > 1;
    // A separator must follow the colon, because "C:a.velm" is relative to the drive's current
    // directory. More than three bytes are needed, so the bare "C:\" is refused.
    if (path.size() > 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\'))
        return true;
    if (path.starts_with("\\\\")) {
        // Paths starting with "\\.\" or "\\?\" address the Windows device and verbatim namespaces,
        // not a network share.
        if (path.size() > 2 && (path[2] == '.' || path[2] == '?'))
            return false;
        auto rest = path.substr(2);
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        while (true) {
            auto at = rest.find('\\', start);
            pieces.push_back(rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
            if (at == std::string_view::npos)
                break;
            start = at + 1;
        }
        // Server, share and at least one further name must be present. "\\server\share" splits
        // into only two pieces, and "\\server\\a.velm" has an empty second one.
        return pieces.size() >= 3 && !pieces[0].empty() && !pieces[1].empty() && !pieces[2].empty();
    }
    return false;
}

// Compares whole segments and splits at both kinds of slash: "/a/../b" and "C:\a\..\b" are caught,
// while "/a/..b" is an ordinary name.
bool has_parent_segment(std::string_view path)
{
    std::size_t start = 0;
    while (true) {
        auto at = path.find_first_of("/\\", start);
        auto piece = path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (piece == "..")
            return true;
        if (at == std::string_view::npos)
            return false;
        start = at + 1;
    }
}

bool names_velm_file(std::string_view path)
{
    auto at = path.find_last_of("/\\");
    auto name = at == std::string_view::npos ? path : path.substr(at + 1);
    // Six bytes are one character plus the extension, so "a.velm" is the shortest name. A path
    // ending in a slash has an empty name and fails here; hidden files such as ".a.velm" are
    // refused too.
    if (name.size() < 6 || name.starts_with('.'))
        return false;
    auto ext = name.substr(name.size() - 5);
    static constexpr std::string_view velm = ".velm";
    // Only ASCII letters are folded, so "A.VELM" passes whatever the locale.
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != velm[i])
            return false;
    }
    return true;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

// `missing` is an ordinary answer, while `failed` means the path couldn't be examined. `other`
// covers sockets, pipes and devices.
enum class Kind { missing, failed, directory, regular, symlink, other };

// `error` has meaning only for missing and failed paths, `size` only for regular files; otherwise
// both stay 0.
struct Probe {
    Kind kind;
    int error = 0;
    off_t size = 0;
};

Probe probe(const std::filesystem::path& path)
{
    // lstat reports a link itself and not what it points to; with stat, the symlink refusals would
    // never trigger.
    struct stat st {};
    // ENOTDIR counts as missing too: a file stands where a parent directory would have to be, so
    // the path can't exist.
    if (::lstat(path.c_str(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::failed, errno};
    if (S_ISLNK(st.st_mode))
        return {Kind::symlink};
    if (S_ISDIR(st.st_mode))
        return {Kind::directory};
    if (S_ISREG(st.st_mode))
        return {Kind::regular, 0, st.st_size};
    return {Kind::other};
}

// A backup path may be free or already hold a regular file of whatever size. The two refusals keep
// their own codes, so a link can be told from a directory or device.
Result<void> check_backup(const std::filesystem::path& path)
{
    auto found = probe(path);
    switch (found.kind) {
    case Kind::missing:
    case Kind::regular:
        return {};
    case Kind::failed:
        return fail(codes::io_failed, "Cannot inspect backup path: " + error_text(found.error));
    case Kind::symlink:
        return fail(codes::symlink_refused, "Refusing symlinked backup file: " + path.string());
    default:
        return fail(codes::unsafe_path, "Backup path exists and is not a regular file: " + path.string());
    }
}

} // namespace

// Finds the ASCII controls, DEL, and U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F. A
// no-break space (C2 A0) is therefore not a control character here.
bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

bool is_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = lead;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The leads C0 and C1 could only start overlong forms, and leads above F4 would pass
        // U+10FFFF, so they fall through to the refusal.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        // `i + extra` is the index of the last byte needed. For a text of just E2 82 that is 2,
        // equal to the size, so the cut-off character is refused before it is read.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, such as E0 80 80 for zero, as well as surrogates and values past
        // U+10FFFF. Two-byte forms need no test, because their lead starts at C2.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// The result is a view into the caller's text and must not outlive it. Text made up of white space
// alone gives an empty view.
std::string_view trim_unicode(std::string_view text)
{
    while (auto len = white_space_at(text))
        text.remove_prefix(len);
    while (auto len = white_space_before_end(text))
        text.remove_suffix(len);
    return text;
}

std::string_view format_name(TargetFormat format)
{
    return format == TargetFormat::CodexToml ? "toml" : "json";
}

const std::vector<AgentTarget>& agent_targets()
{
    // Paths are kept as separate components so that the walk below can check them one directory at
    // a time. The last component is the file, and those before it are its parent directories. The
    // table is built on first use and lives until the program ends, so references to it stay
    // valid.
    static const std::vector<AgentTarget> targets = {
        {"workbuddy", {".workbuddy", "mcp.json"}, TargetFormat::McpServersJson},
        {"opencode", {".config", "opencode", "opencode.json"}, TargetFormat::OpencodeJson},
        {"claude-code", {".claude.json"}, TargetFormat::McpServersJson},
        {"cursor", {".cursor", "mcp.json"}, TargetFormat::McpServersJson},
        {"codex", {".codex", "config.toml"}, TargetFormat::CodexToml},
        {"antigravity", {".gemini", "antigravity", "mcp_config.json"}, TargetFormat::McpServersJson},
    };
    return targets;
}

// Ignores white space around the id but not its case: " codex " is found, "Codex" is not. The
// match is returned as a copy.
Result<AgentTarget> lookup_target(std::string_view agent_id)
{
    auto trimmed = trim_unicode(agent_id);
    for (const auto& target : agent_targets())
        if (target.id == trimmed)
            return target;
    return fail(codes::unknown_agent, fmt::format("Unsupported target agent: {}", trimmed));
}

// For the single path "/a.velm" the list is -y, the package, --asset, /a.velm, --allow-read. A
// path is a list element of its own, so one with spaces needs no quoting.
std::vector<std::string> build_mcp_args(std::span<const std::string> paths)
{
    std::vector<std::string> args{"-y", std::string(mcp_package)};
    for (const auto& path : paths) {
        args.emplace_back("--asset");
        args.push_back(path);
    }
    args.emplace_back("--allow-read");
    return args;
}

Result<std::string> validate_server_name(const std::optional<std::string>& name)
{
    // An absent name selects the default, whereas a name that is present but empty is an error.
    if (!name)
        return std::string(default_server_name);
    bool ok = !name->empty() && name->size() <= 32;
    for (char c : *name)
        ok = ok && (is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-');
    if (!ok)
        return fail(codes::invalid_server_name,
                    "Server name must be 1-32 ASCII letters, digits, underscores, or hyphens.");
    return *name;
}

// One bad path refuses the whole list. On success the paths come back trimmed, without duplicates,
// in the order they first appeared.
Result<std::vector<std::string>> validate_asset_paths(std::span<const std::string> paths)
{
    auto refuse = [](std::string_view message) { return fail(codes::invalid_asset_paths, message); };
    if (paths.empty())
        return refuse("At least one local .velm asset path is required.");
    if (paths.size() > max_asset_paths)
        return refuse("At most 16 asset paths may be bound.");
    std::vector<std::string> accepted;
    for (const auto& received : paths) {
        if (received.size() > max_asset_path_bytes)
            return refuse("Asset path exceeds maximum length.");
        // Has to run before the trim, which would silently take off a trailing newline or tab;
        // such a path is refused instead.
        if (has_control_character(received))
            return refuse("Asset path contains null or control characters.");
        auto path = trim_unicode(received);
        if (path.empty())
            return refuse("Asset path must not be empty.");
        if (has_parent_segment(path))
            return refuse("Asset path must not contain '..' traversal segments.");
        if (!is_absolute_local(path))
            return refuse(
                "Asset path must be an absolute local path (relative or unexpanded '~' paths are not allowed).");
        if (!names_velm_file(path))
            return refuse("Asset path must point to a .velm file.");
        bool seen = false;
        // Compares the bytes after trimming, so " /a.velm" and "/a.velm" become one entry, while
        // "/A.velm" stays separate. The cap of 16 keeps this nested scan short.
        for (const auto& earlier : accepted)
            seen = seen || earlier == path;
        if (!seen)
            accepted.emplace_back(path);
    }
    return accepted;
}

Result<std::filesystem::path> resolve_current_home_dir()
{
    const char* home = std::getenv("HOME");
    // The fallback applies only when HOME is unset. A HOME that is set but empty skips it and
    // fails below.
    if (!home)
        home = std::getenv("USERPROFILE");
    if (!home || !*home)
        return fail(codes::home_unavailable, "Could not resolve current user HOME directory.");
    std::filesystem::path path(home);
    if (!path.is_absolute())
        return fail(codes::home_unavailable, "Resolved HOME directory must be an absolute path.");
    return path;
}

// With `create_parents` false this only inspects the disk, and a missing parent is reported in the
// result, not as an error. With it true, missing parents are made one level at a time, and those
// already made remain if a later step fails.
Result<ResolvedTargetPaths> inspect_and_validate_target_paths(const std::filesystem::path& home,
                                                              std::span<const std::string_view> relative_path,
                                                              bool create_parents)
{
    if (!home.is_absolute())
        return fail(codes::home_unavailable, "HOME directory must be an absolute path.");
    auto home_kind = probe(home);
    if (home_kind.kind == Kind::missing || home_kind.kind == Kind::failed)
        return fail(codes::home_unavailable, "HOME directory does not exist or is unreadable.");
    if (home_kind.kind == Kind::symlink)
        return fail(codes::symlink_refused, "Refusing symlinked HOME directory.");
    if (home_kind.kind != Kind::directory)
        return fail(codes::home_unavailable, "HOME path is not a directory.");
    if (relative_path.empty())
        return fail(codes::unsafe_path, "Unsafe target path component.");

    ResolvedTargetPaths resolved;
    auto current = home;
    // Stops one short of the end: the last component is the file and is joined after the loop.
    for (std::size_t i = 0; i + 1 < relative_path.size(); ++i) {
        auto component = relative_path[i];
        // A separator inside a component would add a level that is never probed, and ".." would
        // climb out of the home directory. The test stands before the `parent_missing` shortcut,
        // so names below a missing parent are checked as well.
        if (component.empty() || component == "." || component == ".." ||
            component.find_first_of("/\\") != std::string_view::npos)
            return fail(codes::unsafe_path, "Unsafe target path component.");
        current /= component;
        // Nothing can exist below a missing directory, so deeper levels are joined to the path but
        // not probed.
        if (resolved.parent_missing)
            continue;
        auto found = probe(current);
        switch (found.kind) {
        case Kind::directory:
            break;
        case Kind::symlink:
            return fail(codes::symlink_refused, "Refusing symlinked parent directory: " + current.string());
        case Kind::failed:
            return fail(codes::io_failed,
                        fmt::format("Cannot inspect directory {}: {}", current.string(), error_text(found.error)));
        case Kind::missing: {
            if (!create_parents) {
                resolved.parent_missing = true;
                break;
            }
            // The process umask narrows the mode 0777. If something else creates the directory
            // between the probe and this call, mkdir fails and the request ends with io_failed.
            if (::mkdir(current.c_str(), 0777) != 0)
                return fail(codes::io_failed,
                            fmt::format("Failed to create directory {}: {}", current.string(), error_text(errno)));
            // Probed again because the entry could have been replaced since mkdir returned; the
            // walk continues only through a real directory.
            auto made = probe(current);
            if (made.kind == Kind::missing || made.kind == Kind::failed)
                return fail(codes::io_failed, "Failed to verify created parent directory.");
            if (made.kind != Kind::directory)
                return fail(codes::symlink_refused, "Refusing non-directory or symlinked parent after creation.");
            break;
        }
        default:
            return fail(codes::unsafe_path, "Parent path exists and is not a directory: " + current.string());
        }
    }
    // The three paths are filled in even when a parent is missing, so the caller can still show
    // where the file would go.
    resolved.target_path = current / relative_path.back();
    resolved.backup_path = backup_path_for(resolved.target_path);
    resolved.orig_backup_path = orig_backup_path_for(resolved.target_path);
    if (resolved.parent_missing)
        return resolved;

    auto target = probe(resolved.target_path);
    switch (target.kind) {
    case Kind::missing:
        break;
    case Kind::failed:
        return fail(codes::io_failed, "Cannot inspect target config file: " + error_text(target.error));
    case Kind::regular:
        // A file of exactly max_config_bytes still passes. The cast avoids comparing a signed size
        // with an unsigned limit.
        if (static_cast<std::uintmax_t>(target.size) > max_config_bytes)
            return fail(codes::file_too_large, "Existing config file exceeds 2 MiB safety limit.");
        resolved.target_exists = true;
        break;
    case Kind::symlink:
        return fail(codes::symlink_refused, "Refusing symlinked config file: " + resolved.target_path.string());
    default:
        return fail(codes::unsafe_path,
                    "Target path exists and is not a regular file: " + resolved.target_path.string());
    }
    // Both backup paths are examined even when the target doesn't exist yet.
    if (auto checked = check_backup(resolved.backup_path); !checked)
        return std::unexpected(checked.error());
    if (auto checked = check_backup(resolved.orig_backup_path); !checked)
        return std::unexpected(checked.error());
    return resolved;
}

std::filesystem::path backup_path_for(const std::filesystem::path& path)
{
    auto out = path;
    // `+=` appends to the file name, whereas `/=` would add a level: config.toml becomes
    // config.toml.bak.
    out += ".bak";
    return out;
}

std::filesystem::path orig_backup_path_for(const std::filesystem::path& path)
{
    auto out = path;
    out += ".orig.bak";
    return out;
}

// Returns 64 lower-case digits, two for each of the 32 digest bytes. Empty input is valid and
// gives the digest of no bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto byte : digest) {
        // The high half goes first: 0xA7 is written as "a7".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view text)
{
    // Hashes the bytes as they stand, with no change to encoding or line ends, so text and raw
    // bytes with the same content give the same digest.
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace velm::agent_config
