#pragma once

#include <cstdint>
#include <filesystem>

#include "updater/updater_state.h"

namespace velm::updater {

struct ExtractLimits {
    // Bytes of all files together once unpacked.
    std::uint64_t total_bytes = 1024ull * 1024 * 1024;
    std::uint64_t entries = 20'000;
};

// Unpacks a gzip-compressed tar archive into `destination`, an existing empty
// folder, without any outside tool. Only folders and regular files are taken:
// an absolute path, a ".." part, a link of either kind, a device, a FIFO, a
// set-user-id, set-group-id or sticky bit, a repeated path, content beyond the
// limits or anything outside one common top folder is "extract-invalid"; an
// archive that cannot be read "extract-failed", like a file that cannot be
// written. Files are written 0644, or 0755 when the archive marks them
// executable. Answers the top folder. What was written stays on failure: the
// caller owns `destination`.
Outcome<std::filesystem::path> extract_release_archive(const std::filesystem::path& archive,
                                                       const std::filesystem::path& destination,
                                                       const ExtractLimits& limits = {});

} // namespace velm::updater
