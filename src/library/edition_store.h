#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/catalog_records.h"
#include "library/library_state.h"

namespace velm::library {

// Lower-case hex SHA-256.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// A downloaded or stored edition: 4 to 16 MiB, a ZIP local header first, the
// expected digest. Codes: "reader.library.size-limit",
// "reader.library.container-invalid", "reader.library.integrity-mismatch".
std::expected<void, std::string> verify_velm_payload(std::span<const std::uint8_t> bytes, std::string_view sha256);

// A verified copy of the edition in `folder`: its path and bytes.
std::optional<std::pair<std::filesystem::path, std::vector<std::uint8_t>>>
read_verified_edition_from_dir(const std::filesystem::path& folder, const CatalogEditionDisk& edition);

// Whether a verified copy lies in `folder`; unchanged files are not hashed again.
bool is_edition_downloaded_cached(const LibraryState& state, const std::filesystem::path& folder,
                                  const CatalogEditionDisk& edition);

// Whether the edition is a built-in sample whose digest matches; each sample is
// hashed once per run.
bool is_edition_builtin_cached(const LibraryState& state, const CatalogEditionDisk& edition,
                               const SampleLoader& loader);

// Size and digest of a built-in sample, through the same memo; nothing when
// the sample is missing or is not a document.
std::optional<std::pair<std::uint64_t, std::string>> builtin_sample_digest(const LibraryState& state,
                                                                           std::string_view slug,
                                                                           const SampleLoader& loader);

// The built-in sample an edition names, when the sample is a document of 4
// bytes to 16 MiB whose digest is the edition's: its slug and the sample. The
// digest is computed every time (no memo).
struct BuiltinEdition {
    std::string slug;
    file_io::OriginalFile file;
};
std::optional<BuiltinEdition> resolve_builtin_edition(const CatalogEditionDisk& edition, const SampleLoader& loader);

} // namespace velm::library
