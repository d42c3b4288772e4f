#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "file_io/file_state.h"
#include "file_io/private_files.h"
#include "file_io/reply.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/caller_window.h"

// Bodies of the local-document commands. Each is a plain function of the
// calling window, the broker and its arguments that returns the reply. The
// synchronous ones check the caller themselves; the pool ones (`pick_files`,
// `claim_selection`, `save_original`) expect their wrapper to have checked it
// and to answer the matching `*_lost` reply when the job does not come back.
namespace velm::file_io {

// A document holds 1 to 16 MiB.
inline constexpr std::size_t document_size_limit = 16'777'216;
// At most this many files per opening.
inline constexpr std::size_t batch_limit = 32;

inline constexpr std::string_view open_dialog_title = "VELM Reader — Open .velm";
inline constexpr std::string_view save_dialog_title = "VELM Reader — Save .velm";

// The one filter every document dialog shows.
dialogs::FileFilter velm_filter();

// Reads one document from `path` (links followed: the user named the path),
// refusing what is not a regular file. The error is a reason code:
// file-unavailable or file-size-limit. `fallback_name` stands in for a final
// component that is missing or not UTF-8.
std::expected<OriginalFile, std::string_view> read_document(const std::filesystem::path& path,
                                                            std::string_view fallback_name);

// Opens paths given from outside the page (not a command): reads up to the
// first 32, stages each as an "opened" selection and queues it as a pending
// open. All or nothing; the error is a reason code.
std::expected<std::vector<SelectedFile>, std::string_view> open_paths(const FileState& state,
                                                                      std::span<const std::filesystem::path> paths);

// take_pending_open: synchronous.
Json take_pending_open(const shell::CallerWindow& caller, const FileState& state);

// Reads a chosen document; `read_document` unless a test replaces it.
using DocumentReader =
    std::function<std::expected<OriginalFile, std::string_view>(const std::filesystem::path&, std::string_view)>;

// pick_files: pool body.
Json pick_files(const shell::CallerWindow& caller, const FileState& state, dialogs::Dialogs& dialogs,
                const DocumentReader& read = read_document);

// claim_selection: pool body.
Json claim_selection(const FileState& state, std::string_view selection_id);

// prepare_export: synchronous.
Json prepare_export(const shell::CallerWindow& caller, const FileState& state, std::string_view native_session_id);

// Writes a saved original; `write_atomic_original` unless a test replaces it.
using OriginalWriter = std::function<WriteResult(const std::filesystem::path&, std::span<const std::uint8_t>)>;

// save_original: pool body.
Json save_original(const shell::CallerWindow& caller, const FileState& state, dialogs::Dialogs& dialogs,
                   std::string_view export_id, const OriginalWriter& write = write_atomic_original);

// release_session: synchronous.
Json release_session(const shell::CallerWindow& caller, const FileState& state, std::string_view native_session_id);

// get_session_local_path: synchronous.
Json get_session_local_path(const shell::CallerWindow& caller, const FileState& state,
                            std::string_view native_session_id);

// The replies of the pool commands whose job did not come back.
Json pick_files_lost();
Json claim_selection_lost();
Json save_original_lost();

// Drops the verbatim prefixes "\\?\UNC\" (-> "\\") and "\\?\X:\" (-> "X:\")
// from a path text; anything else comes back unchanged.
std::string strip_verbatim_prefix(std::string text);

} // namespace velm::file_io
