#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "file_io/bookshelf_file.h"
#include "file_io/file_state.h"

namespace velm::file_io {

// Where the bookshelf lives: the directory, and the existing directory under
// which the writer may create it.
struct BookshelfLocation {
    std::filesystem::path trust_root;
    std::filesystem::path dir;
};

// "Bookshelf" in the application data root, or the broker's `bookshelf_dir`
// override (trusting its parent). Nothing when HOME is unusable or the
// override has no parent; every operation below then does nothing.
std::optional<BookshelfLocation> bookshelf_location(const FileState& state);

// The bookshelf as the page sees it, newest first (empty without a location).
std::vector<BookshelfPublicItem> list_bookshelf_public(const FileState& state);

// Records a document with a local path at the front of the bookshelf. The path
// is stored canonical (links resolved) so that two names of one file share an
// entry. Nothing when it was not recorded (no location, a path that is not
// UTF-8, or a file name that is blank); otherwise the new list, also when the
// rewrite failed.
std::optional<std::vector<BookshelfPublicItem>> record_path_in_bookshelf(const FileState& state,
                                                                         const std::filesystem::path& path,
                                                                         std::string_view file_name,
                                                                         std::optional<std::string_view> title);

// Records a built-in sample. Nothing when the slug is not a valid sample slug
// or there is no location.
std::optional<std::vector<BookshelfPublicItem>> record_sample_in_bookshelf(const FileState& state,
                                                                           std::string_view slug,
                                                                           std::string_view file_name,
                                                                           std::optional<std::string_view> title);

// Drops every entry with this identifier and rewrites the file (also when
// nothing was dropped); answers the remaining list, or nothing when the file
// could not be rewritten.
// Nothing when the entry could not be removed from the file.
std::optional<std::vector<BookshelfPublicItem>> remove_bookshelf(const FileState& state, std::string_view item_id);

// Moves the first entry with this identifier to the front with the current
// time and rewrites the file; answers the new list. An entry that is gone by
// now (removed, or the bookshelf was cleared) is not brought back.
std::vector<BookshelfPublicItem> touch_bookshelf_item(const FileState& state, std::string_view item_id);

// Deletes "index.json" and then "index.json.bak"; every failure is ignored.
// Sign-out calls this so that no document history survives it.
void clear_bookshelf(const FileState& state);

} // namespace velm::file_io
