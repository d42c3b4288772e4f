#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velm::file_io {

// The application data folder, relative to the home directory.
inline constexpr std::string_view data_root_relative = "Library/Application Support/VELM Reader";

struct DataRoot {
    std::filesystem::path home;
    std::filesystem::path root;
};

// HOME and HOME/Library/Application Support/VELM Reader, or nothing when HOME
// is missing, empty or not absolute.
std::optional<DataRoot> app_data_root();

// Creates `target` and any missing directories between `trust_root` and it,
// each with mode 0700 whatever the umask, never following a symbolic link and
// never creating the trust root or anything above it. True when `target`
// exists afterwards as a real directory reached through real directories only.
bool ensure_private_dir(const std::filesystem::path& trust_root, const std::filesystem::path& target);

// Flushes the directory itself to stable storage; errors are ignored.
void sync_parent_dir(const std::filesystem::path& directory);

// Why a write failed: an errno value, or one of the fixed texts below (then
// `code` is 0).
struct WriteError {
    int code = 0;
    std::string_view text;

    std::string message() const;
};

namespace write_errors {
inline constexpr std::string_view missing_parent_dir = "missing-parent-dir";
inline constexpr std::string_view unsafe_destination = "unsafe-save-destination";
} // namespace write_errors

using WriteResult = std::expected<void, WriteError>;

// The one atomic private write: the data goes to a new temporary sibling of
// `destination` (unique name, O_CREAT|O_EXCL|O_NOFOLLOW, exactly `mode`), is
// synced, renamed over `destination`, and the directory is synced. A symbolic
// link or a directory at `destination` is refused and left alone; no
// temporary file outlives a failure. Readers see the old file or the new one.
WriteResult write_private_file(const std::filesystem::path& destination, std::span<const std::uint8_t> data,
                               mode_t mode = 0600);

// Replaces the file the user chose with `data` in the same way, under a
// ".velm-save-<pid>-<hex>.tmp" sibling created with 0666 before the umask; the
// directory is not synced.
WriteResult write_atomic_original(const std::filesystem::path& destination, std::span<const std::uint8_t> data);

// Removes the temporary files that writers killed in the middle of a write
// left in `directory`: regular files named `<prefix><pid>-<16 hex digits>.tmp`
// whose process no longer exists. A temporary of a running process (this one
// included) is left alone, and nothing else is touched. Both writes above call
// it for their own names after each successful write.
void remove_orphaned_temporaries(const std::filesystem::path& directory, std::string_view prefix);

} // namespace velm::file_io
