/*
 * Previews and applies the merge of one MCP server entry into an agent host's config file under
 * the home directory. A preview computes the merged text and its SHA-256 without writing; an apply
 * takes that digest back, computes the merge afresh and goes on only if the digests agree, so the
 * caller carries the link between the two calls. MergePlan brings the checked paths, the bytes
 * read and the bytes to write from compute_merge_in_home to apply_in_home. The apply then creates
 * directories, saves the old file and replaces the target, in that order. Backups and target alike
 * are written by atomic_write_checked.
 */
#include "agent_config/config_apply.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent_config/json_merge.h"
#include "agent_config/toml_merge.h"
#include "file_io/origin_guard.h"
#include "file_io/private_files.h"
#include "platform/crypto/random.h"
#include "platform/crypto/siphash.h"
#include "platform/fs/read_capped.h"
#include "platform/fs/unique_fd.h"

namespace velm::agent_config {

namespace {

using Json = nlohmann::json;

// Shared by the whole process and atomic, so two threads asking for a temporary name at once take
// different numbers.
std::atomic<std::uint64_t> temp_counter{0};

std::string error_text(int error)
{
    return std::strerror(error);
}

// A view of the same memory, not a copy, so it must not outlive the bytes it was made from.
std::string_view as_text(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// lstat reports on a link itself where stat would follow it, which is what lets the symlink branch
// be reached. A destination that does not exist passes, since the first write creates it.
Result<void> refuse_unsafe_destination(const std::filesystem::path& destination)
{
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return fail(codes::symlink_refused, "Refusing symlink target: " + destination.string());
    if (!S_ISREG(st.st_mode))
        return fail(codes::unsafe_path, "Target is not a regular file: " + destination.string());
    return {};
}

Json error_reply(const AgentConfigError& error)
{
    return Json{{"status", "failed"}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

// before_preview can be stored as a JSON string because compute_merge_in_home refuses an existing
// file that is not UTF-8; by default the library throws when it serializes other bytes.
Json preview_json(const AgentConfigPreview& preview)
{
    return Json{{"agent_id", preview.agent_id},
                {"server_name", preview.server_name},
                {"target_path", preview.target_path},
                {"backup_path", preview.backup_path},
                {"existed", preview.existed},
                {"before_preview", preview.before_preview},
                {"after_preview", preview.after_preview},
                {"after_sha256", preview.after_sha256},
                {"format", preview.format},
                {"warnings", preview.warnings}};
}

struct FileFacts {
    bool regular = false;
    mode_t mode = 0;
    off_t size = 0;
};

// lstat: -1 on failure with errno kept.
int facts_of(const std::filesystem::path& path, FileFacts& facts)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    facts.regular = S_ISREG(st.st_mode);
    // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    facts.mode = st.st_mode & 07777;
    facts.size = st.st_size;
    return 0;
}

// Puts a caller's digest into the form sha256_hex produces, so that a plain string comparison
// works later: " AB12 " becomes "ab12". Length and digits are left to is_hex_digest.
std::string normalized_digest(std::string_view digest)
{
    std::string out(trim_unicode(digest));
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Upper-case digits are refused here, so the text has to pass through normalized_digest first.
bool is_hex_digest(std::string_view digest)
{
    if (digest.size() != 64)
        return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Directories are made only after the digest has matched, so a stale or malformed request is
// turned away before anything on disk changes.
Result<Json> apply_in_home(const std::filesystem::path& home, std::string_view agent_id,
                           std::span<const std::string> asset_paths, std::string_view expected_after_sha256,
                           const std::optional<std::string>& server_name)
{
    auto expected = normalized_digest(expected_after_sha256);
    if (!is_hex_digest(expected))
        return fail(codes::sha256_mismatch, "expected_after_sha256 must be a valid 64-character SHA-256 hex digest.");
    auto target = lookup_target(agent_id);
    if (!target)
        return std::unexpected(target.error());
    // Recomputed from the file as it is now. If merging the present content no longer gives the
    // bytes the user was shown, the digest differs and the apply stops.
    auto plan = compute_merge_in_home(home, agent_id, asset_paths, server_name);
    if (!plan)
        return std::unexpected(plan.error());
    if (plan->preview.after_sha256 != expected)
        return fail(codes::sha256_mismatch,
                    "Preview digest no longer matches the target file. Please re-preview before applying.");
    auto created = inspect_and_validate_target_paths(home, target->relative_path, true);
    if (!created)
        return std::unexpected(created.error());
    // The backups and the final write use the plan's paths, so those must equal the ones just
    // checked and created.
    if (created->target_path != plan->resolved.target_path || created->backup_path != plan->resolved.backup_path ||
        created->orig_backup_path != plan->resolved.orig_backup_path)
        return fail(codes::unsafe_path, "Resolved target path changed during apply.");

    const auto& paths = plan->resolved;
    bool backup_created = false;
    mode_t target_mode = 0600;
    bool keep_mode = false;
    // Backups are made only when the plan read a file. Otherwise the defaults stand: mode 0600 and
    // a null backup_path in the reply.
    if (plan->existing_bytes) {
        FileFacts facts;
        if (facts_of(paths.target_path, facts) != 0)
            return fail(codes::io_failed, "Target config disappeared before backup.");
        if (!facts.regular)
            return fail(codes::symlink_refused, "Refusing symlinked target config before backup.");
        target_mode = facts.mode;
        keep_mode = true;
        // The backup saves the plan's bytes, not a new read, so they must still equal what is on
        // disk. An edit made since planning would otherwise be missing from both the target and
        // its backup.
        auto again = fs::read_capped(paths.target_path, max_config_bytes + 1, fs::Follow::no_final_link);
        if (!again)
            return fail(codes::io_failed, "Failed to re-read target config before backup: " + error_text(again.error()));
        if (*again != *plan->existing_bytes)
            return fail(codes::sha256_mismatch,
                        "Target config changed on disk since preview. Please re-preview before applying.");

        // .bak holds the content before the latest apply, .orig.bak the oldest one saved. With
        // contents A, B, C in turn, the first apply writes .bak=A; the second copies A to
        // .orig.bak and writes .bak=B; the third finds .orig.bak present, leaves it alone and
        // writes .bak=C.
        FileFacts bak;
        if (facts_of(paths.backup_path, bak) == 0) {
            if (!bak.regular)
                return fail(codes::symlink_refused, "Refusing symlinked or non-regular .bak file.");
            FileFacts orig;
            // When this lstat fails, errno tells the cases apart: ENOENT means there is no
            // .orig.bak yet and one may be written, while another error leaves that unknown and
            // ends the apply.
            if (facts_of(paths.orig_backup_path, orig) == 0) {
                if (!orig.regular)
                    return fail(codes::symlink_refused, "Refusing symlinked or non-regular .orig.bak file.");
            } else if (errno != ENOENT) {
                return fail(codes::io_failed, "Cannot inspect .orig.bak path: " + error_text(errno));
            } else if (static_cast<std::uintmax_t>(bak.size) <= max_config_bytes) {
                auto old = fs::read_capped(paths.backup_path, max_config_bytes, fs::Follow::no_final_link);
                if (!old)
                    return fail(codes::io_failed, "Failed to read existing .bak before preserving .orig.bak: " +
                                                      error_text(old.error()));
                if (auto written = atomic_write_checked(paths.orig_backup_path, *old, true, bak.mode); !written)
                    return std::unexpected(written.error());
            }
        }
        // Written before the target, so a failed backup leaves the config untouched. The copy
        // takes the target's own mode and is thus no more widely readable than the file it came
        // from.
        if (auto written = atomic_write_checked(paths.backup_path, *plan->existing_bytes, true, target_mode); !written)
            return std::unexpected(written.error());
        backup_created = true;
    }
    if (auto written = atomic_write_checked(paths.target_path, plan->after_bytes, keep_mode, target_mode); !written)
        return std::unexpected(written.error());

    const auto& preview = plan->preview;
    return Json{{"agent_id", preview.agent_id},
                {"server_name", preview.server_name},
                {"target_path", preview.target_path},
                {"backup_path", backup_created ? Json(preview.backup_path) : Json(nullptr)},
                {"existed", preview.existed},
                {"backup_created", backup_created},
                {"after_sha256", preview.after_sha256},
                {"bytes_written", plan->after_bytes.size()},
                {"format", preview.format},
                {"warnings", preview.warnings}};
}

} // namespace

// Preview and apply both come through here, so their digests are derived by the same steps. Host,
// name and paths are checked before the file is read, and the first failure is returned as it is.
Result<MergePlan> compute_merge_in_home(const std::filesystem::path& home, std::string_view agent_id,
                                        std::span<const std::string> asset_paths,
                                        const std::optional<std::string>& server_name)
{
    auto target = lookup_target(agent_id);
    if (!target)
        return std::unexpected(target.error());
    auto name = validate_server_name(server_name);
    if (!name)
        return std::unexpected(name.error());
    auto paths = validate_asset_paths(asset_paths);
    if (!paths)
        return std::unexpected(paths.error());
    auto resolved = inspect_and_validate_target_paths(home, target->relative_path, false);
    if (!resolved)
        return std::unexpected(resolved.error());

    MergePlan plan;
    plan.resolved = *resolved;
    auto& warnings = plan.preview.warnings;
    if (resolved->parent_missing)
        warnings.emplace_back("Parent directory does not exist yet and will be created on apply.");
    if (resolved->target_exists) {
        // The cap is one byte above the limit so that the size test can notice an oversized file:
        // 2,097,152 bytes are accepted, 2,097,153 are refused.
        auto bytes = fs::read_capped(resolved->target_path, max_config_bytes + 1, fs::Follow::no_final_link);
        if (!bytes)
            return fail(codes::io_failed, "Failed to read existing config file: " + error_text(bytes.error()));
        if (bytes->size() > max_config_bytes)
            return fail(codes::file_too_large, "Existing config file exceeds 2 MiB safety limit.");
        if (!is_utf8(as_text(*bytes)))
            return fail(codes::malformed_config, "Existing config file is not valid UTF-8; refusing to overwrite.");
        plan.existing_bytes = std::move(*bytes);
    }
    // Borrows from plan.existing_bytes, which must not be changed or moved until before_preview
    // has been copied from it. An empty file gives a view of length zero, which the merge
    // functions can tell from no file at all.
    std::optional<std::string_view> existing;
    if (plan.existing_bytes)
        existing = as_text(*plan.existing_bytes);
    // warnings refers to the list inside the plan, so what the merge adds follows the note about
    // the parent directory.
    auto merged = target->format == TargetFormat::CodexToml
                      ? merge_codex_toml(existing, *name, *paths, warnings)
                      : merge_json_config(existing, target->format, *name, *paths, warnings);
    if (!merged)
        return std::unexpected(merged.error());

    // The bytes and the digest are both taken from merged before it is moved into after_preview;
    // moving it earlier would leave them with unspecified content.
    plan.after_bytes.assign(merged->begin(), merged->end());
    auto& preview = plan.preview;
    preview.agent_id = std::string(target->id);
    preview.server_name = *name;
    preview.target_path = resolved->target_path.string();
    preview.backup_path = resolved->backup_path.string();
    preview.existed = plan.existing_bytes.has_value();
    preview.before_preview = existing ? std::string(*existing) : std::string();
    preview.after_sha256 = sha256_hex(*merged);
    preview.after_preview = std::move(*merged);
    preview.format = std::string(format_name(target->format));
    return plan;
}

// ".velm-agent-cfg-<pid>-<hash>.tmp", the hash keyed with random keys over the
// process id, a process-wide counter and the length, so every attempt differs.
std::string sibling_temp_name(std::size_t length)
{
    // Drawn once, on the first call, and kept for the life of the process.
    static const std::array<std::uint64_t, 2> keys{crypto::random_u64(), crypto::random_u64()};
    std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
    std::array<std::uint64_t, 3> input{pid, temp_counter.fetch_add(1) + 1, static_cast<std::uint64_t>(length)};
    std::array<std::uint8_t, 24> raw{};
    // Three 64-bit values fill the 24 bytes exactly; a further input needs a larger buffer.
    std::memcpy(raw.data(), input.data(), raw.size());
    return fmt::format(".velm-agent-cfg-{}-{:016x}.tmp", pid, crypto::siphash13(keys[0], keys[1], raw));
}

// The parent directory must already exist. Once the temporary file has been created, each error
// return removes it first.
Result<void> atomic_write_checked(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                                  bool keep_mode, mode_t mode, const TempNamer& name_temp)
{
    auto parent = destination.parent_path();
    if (parent.empty() || !destination.has_filename())
        return fail(codes::unsafe_path, "Target has no parent directory.");
    if (auto safe = refuse_unsafe_destination(destination); !safe)
        return safe;

    // The temporary sits beside the destination because rename cannot move a file across file
    // systems.
    std::filesystem::path temp;
    fs::UniqueFd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = parent / name_temp(bytes.size());
        // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, and the loop then
        // asks for another. Other errors would not be cured by a new name and end the call.
        int opened = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (opened >= 0)
            fd = fs::UniqueFd(opened);
        else if (errno != EEXIST)
            return fail(codes::io_failed, "Failed to create temporary file: " + error_text(errno));
    }
    if (!fd)
        return fail(codes::io_failed, "Could not allocate unique sibling temp file.");

    // The message argument is built before this body runs, so its errno text is taken before the
    // close and unlink can change errno.
    auto abandon = [&](std::string message) -> Result<void> {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(codes::io_failed, message);
    };
    // Set explicitly because the umask can clear bits from the mode given to open, but does not
    // affect fchmod.
    if (::fchmod(fd.get(), keep_mode ? (mode & 07777) : 0600) != 0)
        return abandon("Failed to set permissions on temporary file: " + error_text(errno));
    // write may take fewer bytes than asked: if 4096 of 5000 are accepted, the next round starts
    // at offset 4096 with 904 left.
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return abandon("Write failed: " + error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    // Data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0)
        return abandon("Sync failed: " + error_text(errno));
    fd.close();
    // Checked again because the destination may have changed during the write. rename would
    // replace a link silently instead of refusing it.
    if (auto safe = refuse_unsafe_destination(destination); !safe) {
        ::unlink(temp.c_str());
        return safe;
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        // Saved first, since unlink can overwrite errno.
        int error = errno;
        ::unlink(temp.c_str());
        return fail(codes::io_failed, "Atomic rename failed: " + error_text(error));
    }
    // The rename changes the directory, which the fsync of the file does not cover. The prefix
    // matches the names from sibling_temp_name, so the two must be changed together.
    file_io::sync_parent_dir(parent);
    file_io::remove_orphaned_temporaries(parent, ".velm-agent-cfg-");
    return {};
}

nlohmann::json preview_local_agent_config(const shell::CallerWindow& caller, std::string_view agent_id,
                                          std::span<const std::string> asset_paths,
                                          const std::optional<std::string>& server_name)
{
    // Comes before HOME is resolved or the config is read, so a denied caller learns nothing about
    // either.
    if (!file_io::allowed(caller))
        return Json{{"status", "denied"}};
    auto home = resolve_current_home_dir();
    if (!home)
        return error_reply(home.error());
    auto plan = compute_merge_in_home(*home, agent_id, asset_paths, server_name);
    if (!plan)
        return error_reply(plan.error());
    return Json{{"status", "available"}, {"data", preview_json(plan->preview)}};
}

nlohmann::json apply_local_agent_config(const shell::CallerWindow& caller, std::string_view agent_id,
                                        std::span<const std::string> asset_paths,
                                        std::string_view expected_after_sha256,
                                        const std::optional<std::string>& server_name)
{
    if (!file_io::allowed(caller))
        return Json{{"status", "denied"}};
    auto home = resolve_current_home_dir();
    if (!home)
        return error_reply(home.error());
    // Failures are folded into the reply, so the caller has to look at "status" to know whether
    // the file was written.
    auto result = apply_in_home(*home, agent_id, asset_paths, expected_after_sha256, server_name);
    if (!result)
        return error_reply(result.error());
    return Json{{"status", "available"}, {"data", std::move(*result)}};
}

} // namespace velm::agent_config
