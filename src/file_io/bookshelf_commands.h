#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "file_io/embedded_files.h"
#include "file_io/file_state.h"
#include "platform/shell/caller_window.h"

// Bodies of the bookshelf commands. Each checks the caller first and answers
// {"status":"denied"} when the origin guard refuses it; the command table
// registers them (all run on the delivering thread).
namespace velm::file_io {

// `list_local_assets`: {"status":"available","data":{"items":[...]}}.
nlohmann::json list_local_assets(const shell::CallerWindow& caller, const FileState& state);

// `record_local_asset_open`: records a built-in sample by slug, else the file of
// a live native session that has a path, else nothing; answers the bookshelf.
nlohmann::json record_local_asset_open(const shell::CallerWindow& caller, const FileState& state,
                                       const EmbeddedFiles& files, std::optional<std::string_view> native_session_id,
                                       std::optional<std::string_view> sample_slug,
                                       std::optional<std::string_view> title);

// `open_local_asset_item`: stages the item's document as a one-shot selection
// and moves the item to the front: {"status":"available","data":{"file":...,
// "items":[...]}}, or `failed` with "reader.native-file-unavailable",
// "reader.native-file-size-limit" or "reader.native-sample-unavailable".
nlohmann::json open_local_asset_item(const shell::CallerWindow& caller, const FileState& state, const EmbeddedFiles& files,
                                     std::string_view item_id);

// `remove_local_asset_item`: {"status":"available","data":{"items":[...]}}, or
// "reader.native-save-failed" when the bookshelf file could not be rewritten.
nlohmann::json remove_local_asset_item(const shell::CallerWindow& caller, const FileState& state,
                                       std::string_view item_id);

} // namespace velm::file_io
