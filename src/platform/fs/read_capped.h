#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace velm::fs {

enum class Follow { links, no_final_link };

// Reads at most `cap` bytes of the regular file at `path`. The file is opened
// read-only and non-blocking, and must be a regular file (fstat) before any
// byte is read, so a FIFO or a device cannot hang the caller. With
// Follow::no_final_link a symbolic link at `path` itself is refused. The error
// is an errno value (EINVAL for something that is not a regular file).
std::expected<std::vector<std::uint8_t>, int> read_capped(const std::filesystem::path& path, std::size_t cap,
                                                          Follow follow = Follow::links);

} // namespace velm::fs
