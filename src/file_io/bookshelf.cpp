#include "file_io/bookshelf.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "file_io/bookshelf_text.h"
#include "file_io/private_files.h"
#include "file_io/samples.h"

namespace velm::file_io {

namespace {

namespace fs = std::filesystem;

// One lock for the whole process around every read-modify-write of the
// bookshelf and around its deletion. Without it, a recording that read the
// list before a sign-out's clear could write that list back afterwards, and two
// recordings could each drop the other's entry. It is never taken while the
// broker lock is held, and the broker lock is never taken under it.
std::mutex& bookshelf_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The canonical text of a path: links resolved when that works, else the
// path as given. Nothing when that text is not UTF-8.
std::optional<std::string> canonical_path_text(const fs::path& path)
{
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    std::string text = error ? path.native() : canonical.native();
    if (!text::is_utf8(text))
        return std::nullopt;
    return text;
}

// Applies the reading rules to a file name before it is stored: a name longer
// than 160 characters is shortened, so that the entry the caller is answered
// with is the entry the next read finds.
std::string storable_file_name(std::string_view file_name)
{
    const std::string name = text::to_utf8_lossy(file_name);
    return std::string(text::first_chars(name, bookshelf_max_text_chars));
}

// Puts `entry` first, dropping entries with the same identifier or the same
// `same` key, keeps 48, and rewrites the file, all under the bookshelf lock.
template<typename Same>
std::vector<BookshelfPublicItem> put_first(const BookshelfLocation& location, BookshelfDiskEntry entry, Same same)
{
    std::lock_guard lock(bookshelf_mutex());
    auto entries = read_bookshelf_entries(location.dir);
    std::erase_if(entries, [&](const BookshelfDiskEntry& old) { return old.item_id == entry.item_id || same(old); });
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > bookshelf_max_entries)
        entries.resize(bookshelf_max_entries);
    (void)write_bookshelf_entries(location.trust_root, location.dir, entries);
    return to_public(entries);
}

} // namespace

std::optional<BookshelfLocation> bookshelf_location(const FileState& state)
{
    auto override_dir = state.with_files([](const Files& files) { return files.bookshelf_dir; });
    if (override_dir) {
        if (!override_dir->has_parent_path() || override_dir->parent_path() == *override_dir)
            return std::nullopt;
        return BookshelfLocation{override_dir->parent_path(), *override_dir};
    }
    auto root = app_data_root();
    if (!root)
        return std::nullopt;
    return BookshelfLocation{root->home, root->root / bookshelf_folder_name};
}

std::vector<BookshelfPublicItem> list_bookshelf_public(const FileState& state)
{
    auto location = bookshelf_location(state);
    if (!location)
        return {};
    return to_public(read_bookshelf_entries(location->dir));
}

std::optional<std::vector<BookshelfPublicItem>> record_path_in_bookshelf(const FileState& state, const fs::path& path,
                                                                         std::string_view file_name,
                                                                         std::optional<std::string_view> title)
{
    auto location = bookshelf_location(state);
    if (!location)
        return std::nullopt;
    auto canonical = canonical_path_text(path);
    if (!canonical)
        return std::nullopt;
    BookshelfDiskEntry entry{path_item_id(*canonical), sanitize_bookshelf_title(title, file_name),
                             storable_file_name(file_name), *canonical, std::nullopt, unix_millis_now()};
    if (!is_valid_bookshelf_entry(entry))
        return std::nullopt;
    return put_first(*location, std::move(entry), [&](const BookshelfDiskEntry& old) { return old.path == canonical; });
}

std::optional<std::vector<BookshelfPublicItem>> record_sample_in_bookshelf(const FileState& state,
                                                                           std::string_view slug,
                                                                           std::string_view file_name,
                                                                           std::optional<std::string_view> title)
{
    if (!valid_sample_slug(slug))
        return std::nullopt;
    auto location = bookshelf_location(state);
    if (!location)
        return std::nullopt;
    BookshelfDiskEntry entry{sample_item_id(slug), sanitize_bookshelf_title(title, file_name),
                             storable_file_name(file_name), std::nullopt, std::string(slug), unix_millis_now()};
    if (!is_valid_bookshelf_entry(entry))
        return std::nullopt;
    return put_first(*location, std::move(entry),
                     [&](const BookshelfDiskEntry& old) { return old.sample_slug == slug; });
}

std::optional<std::vector<BookshelfPublicItem>> remove_bookshelf(const FileState& state, std::string_view item_id)
{
    auto location = bookshelf_location(state);
    if (!location)
        return std::vector<BookshelfPublicItem>{};
    std::lock_guard lock(bookshelf_mutex());
    auto entries = read_bookshelf_entries(location->dir);
    std::erase_if(entries, [&](const BookshelfDiskEntry& entry) { return entry.item_id == item_id; });
    // The entry is gone only once the file says so; a failed write must not
    // show a list that the next start contradicts.
    if (!write_bookshelf_entries(location->trust_root, location->dir, entries))
        return std::nullopt;
    return to_public(entries);
}

std::vector<BookshelfPublicItem> touch_bookshelf_item(const FileState& state, std::string_view item_id)
{
    auto location = bookshelf_location(state);
    if (!location)
        return {};
    std::lock_guard lock(bookshelf_mutex());
    auto entries = read_bookshelf_entries(location->dir);
    auto found = std::ranges::find_if(entries, [&](const auto& entry) { return entry.item_id == item_id; });
    if (found == entries.end())
        return to_public(entries);
    BookshelfDiskEntry entry = std::move(*found);
    entries.erase(found);
    entry.last_opened_at = unix_millis_now();
    entries.insert(entries.begin(), std::move(entry));
    (void)write_bookshelf_entries(location->trust_root, location->dir, entries);
    return to_public(entries);
}

void clear_bookshelf(const FileState& state)
{
    auto location = bookshelf_location(state);
    if (!location)
        return;
    std::lock_guard lock(bookshelf_mutex());
    ::unlink((location->dir / bookshelf_file_name).c_str());
    ::unlink((location->dir / bookshelf_backup_name).c_str());
}

} // namespace velm::file_io
