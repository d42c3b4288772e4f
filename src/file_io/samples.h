#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io/embedded_files.h"
#include "file_io/file_state.h"
#include "file_io/original_file.h"
#include "platform/shell/caller_window.h"

namespace velm::file_io {

// The built-in samples live in the embedded web files under "samples/", listed
// by "samples/index.json".
inline constexpr std::string_view sample_index_path = "samples/index.json";
inline constexpr std::string_view sample_folder = "samples/";
// At most this many index entries are used (the first valid ones).
inline constexpr std::size_t max_bundled_samples = 8;
// A sample document holds 4 bytes to 16 MiB and starts with a ZIP local header.
inline constexpr std::size_t sample_min_bytes = 4;
inline constexpr std::size_t sample_max_bytes = 16'777'216;

// One entry of the sample index.
struct BundledSampleEntry {
    std::string slug;
    std::string title;
    std::optional<std::string> title_en;
    std::optional<std::string> language;
    std::optional<std::string> file_name;
    // Set (to true) only when the index says JSON true.
    std::optional<bool> featured;

    bool operator==(const BundledSampleEntry&) const = default;
};

// Absent optional fields are left out.
void to_json(nlohmann::json& out, const BundledSampleEntry& entry);

// 1 to 64 bytes of a-z, 0-9 and "-", not starting with "-". Also the rule for
// sample slugs recorded on the bookshelf.
bool valid_sample_slug(std::string_view slug);

// After trimming: more than 5 bytes, at most 80 characters, ending in ".velm",
// without "..", "/", "\" or control characters.
bool valid_sample_file_name(std::string_view name);

// The usable entries of an index: {"samples": [...]} or a bare array. Invalid
// entries are skipped, invalid optional fields dropped; at most 8 entries.
// Empty when the bytes are not JSON or hold no entry array.
std::vector<BundledSampleEntry> parse_sample_index(std::span<const std::uint8_t> bytes);

// A sample entry with its document (no local path).
struct ResolvedSample {
    BundledSampleEntry entry;
    OriginalFile file;
};

// Finds the sample with exactly this slug and reads its document from the
// embedded files: "samples/<fileName>", else "samples/<slug>.velm". Nothing
// when the index, the entry or the document is missing or the document fails
// the size or ZIP-signature check.
std::optional<ResolvedSample> resolve_bundled_sample_file(const EmbeddedFiles& files, std::string_view slug);

// Command `list_bundled_samples`: {"status":"available","data":{"samples":[...]}}.
nlohmann::json list_bundled_samples(const shell::CallerWindow& caller, const EmbeddedFiles& files);

// Command `select_bundled_sample`: stages the sample as a one-shot selection and
// answers {"status":"available","data":{"file":SelectedFile}}, or fails with
// "reader.native-sample-unavailable".
nlohmann::json select_bundled_sample(const shell::CallerWindow& caller, const FileState& state, const EmbeddedFiles& files,
                                     std::string_view slug);

} // namespace velm::file_io
