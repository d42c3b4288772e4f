#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velm::file_io {

// The bookshelf: "index.json" (and its backup "index.json.bak") in the
// folder "Bookshelf" of the application data root.
inline constexpr std::string_view bookshelf_folder_name = "Bookshelf";
inline constexpr std::string_view bookshelf_file_name = "index.json";
inline constexpr std::string_view bookshelf_backup_name = "index.json.bak";

// The file may hold at most this many bytes; larger files are unusable.
inline constexpr std::size_t bookshelf_max_bytes = 131'072;
// At most this many entries are read and written.
inline constexpr std::size_t bookshelf_max_entries = 48;
// Limits of one entry.
inline constexpr std::size_t bookshelf_max_item_id_bytes = 128;
inline constexpr std::size_t bookshelf_max_text_chars = 160;
// `sanitize_bookshelf_title` keeps at most this many characters.
inline constexpr std::size_t bookshelf_title_chars = 140;
inline constexpr std::string_view bookshelf_default_title = "VELM Document";

// One bookshelf entry as it is stored.
struct BookshelfDiskEntry {
    std::string item_id;
    std::string title;
    std::string file_name;
    // Canonical local path; absent for samples.
    std::optional<std::string> path;
    // Slug of a built-in sample; absent for path items.
    std::optional<std::string> sample_slug;
    // Milliseconds since the Unix epoch of the last recording.
    std::uint64_t last_opened_at = 0;

    bool operator==(const BookshelfDiskEntry&) const = default;
};

// An entry as the page sees it: never with its path.
struct BookshelfPublicItem {
    std::string item_id;
    std::string title;
    std::string file_name;
    std::optional<std::string> sample_slug;
    std::uint64_t last_opened_at = 0;

    bool operator==(const BookshelfPublicItem&) const = default;
};

BookshelfPublicItem to_public(const BookshelfDiskEntry& entry);
std::vector<BookshelfPublicItem> to_public(const std::vector<BookshelfDiskEntry>& entries);

// Generic JSON values (keys sorted; absent fields left out).
void to_json(nlohmann::json& out, const BookshelfDiskEntry& entry);
void to_json(nlohmann::json& out, const BookshelfPublicItem& item);

// "bk-" + the first 32 hex digits of SHA-256("path:" + canonical path).
std::string path_item_id(std::string_view canonical_path);
// "sample-" + slug.
std::string sample_item_id(std::string_view slug);

// The rules every stored entry must pass: itemId of 1 to 128 bytes; title and
// file name non-blank after trimming and at most 160 characters; a path or a
// sample slug.
bool is_valid_bookshelf_entry(const BookshelfDiskEntry& entry);

// The entries of a bookshelf text: {"items": [...]} or a bare array. Nothing
// when the text is not JSON or has no entry array. Entries that do not decode
// or break the rules are skipped; at most 48 are kept, then they are sorted by
// time, newest first (stable).
std::optional<std::vector<BookshelfDiskEntry>> parse_bookshelf_text(std::string_view text);

// Reads a bookshelf file without following a symbolic link. Nothing when the
// file is missing, not a regular file, larger than 131,072 bytes, unreadable
// or unusable as text.
std::optional<std::vector<BookshelfDiskEntry>> parse_bookshelf_file(const std::filesystem::path& file);

// "index.json", else "index.json.bak", else nothing.
std::vector<BookshelfDiskEntry> read_bookshelf_entries(const std::filesystem::path& dir);

// The compact text {"items":[...]} with sorted keys.
std::string serialize_bookshelf(const std::vector<BookshelfDiskEntry>& entries);

// Replaces "index.json" with `entries`, after copying the current file to
// "index.json.bak" when it is worth keeping. True once "index.json" holds the
// entries; a failed backup copy does not count.
[[nodiscard]] bool write_bookshelf_entries(const std::filesystem::path& trust_root, const std::filesystem::path& dir,
                                           const std::vector<BookshelfDiskEntry>& entries);

// The title to store: the given title without control characters, else the
// file name without its ".velm", else "VELM Document"; at most 140 characters.
std::string sanitize_bookshelf_title(std::optional<std::string_view> title, std::string_view file_name);

// Milliseconds since the Unix epoch (0 before it).
std::uint64_t unix_millis_now();

} // namespace velm::file_io
