#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io/original_file.h"

namespace velm::lib {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The largest document the reader opens; one byte more is "too large".
inline constexpr std::uintmax_t velm_size_limit = 16u * 1024u * 1024u;

inline constexpr std::string_view opened_files_event = "reader://opened-files";
inline constexpr std::string_view open_error_event = "reader://open-error";

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The last component of `path` as the user would name it: trailing separators and
// "." components are ignored; nothing for "", "/" or a path ending in "..".
std::optional<std::string> final_component(const fs::path& path);

// The extension half of the VELM test: the text after the last "." of the final
// component is valid UTF-8, four bytes long and "velm" in any ASCII case. A name
// whose only "." is its first character has no extension.
bool has_velm_extension(const fs::path& path);

// The paths that pass the whole VELM test (extension, and an existing regular
// file with symbolic links followed), in their original order.
std::vector<fs::path> filter_velm_paths(std::span<const fs::path> candidates);

// A file URL as a local path. The URL needs a hierarchical path and either no host
// or the host "localhost"; segments are percent-decoded and each preceded by "/".
// The scheme is not looked at here. A decoded NUL byte, a query-less opaque URL or
// any other host gives nothing.
std::optional<fs::path> file_url_to_path(std::string_view url);

// The candidate documents named on a command line (`args[0]` is the program):
// arguments that are not UTF-8 or start with "-" are skipped, file URLs are
// converted, anything else is taken as a path; then `filter_velm_paths`.
std::vector<fs::path> collect_cli_velm_paths(std::span<const std::string> args);

// Why a batch from outside could not be staged: the first path failing the
// extension test ("unsupported-file"), else the first regular file above the size
// limit ("too-large"), else "read-failed". Nothing for an empty batch.
std::optional<Json> describe_rejected_paths(std::span<const fs::path> batch);

// {"files":[{"name":..,"selectionId":..}, ...]} in staging order.
Json opened_files_payload(std::span<const file_io::SelectedFile> files);

} // namespace velm::lib
