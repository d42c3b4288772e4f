/*
 * Reads, checks and writes the bookshelf file, and derives the ids and titles stored in it. Text
 * from disk passes through a strict JSON parse, a decode of each element and the entry rules, and
 * comes out sorted newest first. Damage is contained in steps: a bad entry is skipped, and an
 * unusable index falls back to the backup. Writing goes the other way and refreshes the backup
 * before it replaces the index, so the backup holds the previous list. Links are not followed at
 * the place of either file.
 */
#include "file_io/bookshelf_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "file_io/bookshelf_text.h"
#include "file_io/private_files.h"
#include "file_io/strict_json.h"
#include "platform/fs/read_capped.h"

namespace velm::file_io {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class Kind { missing, regular, other, error };

// lstat looks at a link itself, so a link counts as other even when it points at a regular file.
// Only ENOENT counts as missing; a different failure is an error, so the writer does not mistake a
// place it cannot examine for a free one.
Kind examine(const fs::path& p, struct stat* out = nullptr)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return errno == ENOENT ? Kind::missing : Kind::error;
    if (out)
        *out = st;
    return S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
}

// Reads a regular file of at most `limit` bytes without following a link at
// its place. Nothing when it is anything else or grows past the limit.
std::optional<std::string> read_small_regular_file(const fs::path& file, std::size_t limit)
{
    struct stat st {};
    if (examine(file, &st) != Kind::regular || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    // The file may grow between the lstat and this read. Asking for one byte more than the limit
    // exposes that, where a read of exactly the limit could pass off a cut text as whole.
    auto data = velm::fs::read_capped(file, limit + 1, velm::fs::Follow::no_final_link);
    if (!data || data->size() > limit)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

// Null means absent and is fine; another type that is not a string clears `ok`. The flag is never
// set back to true here, so one flag can collect the result of several calls.
std::optional<std::string> optional_text(const Json& value, bool& ok)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string()) {
        ok = false;
        return std::nullopt;
    }
    return value.get<std::string>();
}

// nlohmann::json keeps signed and unsigned integers apart, so both forms are tried. A negative
// number or a floating-point one such as 1.5 is refused, and `out` then stays unchanged.
bool non_negative_integer(const Json& value, std::uint64_t& out)
{
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(value.get<std::int64_t>());
        return true;
    }
    return false;
}

// An object with the named keys, or an array of the six fields in order.
// Objects that named a key twice arrive discarded and do not decode.
std::optional<BookshelfDiskEntry> decode_entry(const Json& value)
{
    BookshelfDiskEntry entry;
    bool ok = true;
    if (value.is_object()) {
        auto text = [&](const char* key, std::string& out) {
            auto it = value.find(key);
            if (it == value.end() || !it->is_string())
                return false;
            out = it->get<std::string>();
            return true;
        };
        if (!text("itemId", entry.item_id) || !text("title", entry.title) || !text("fileName", entry.file_name))
            return std::nullopt;
        auto time = value.find("lastOpenedAt");
        if (time == value.end() || !non_negative_integer(*time, entry.last_opened_at))
            return std::nullopt;
        // A missing key and a null both leave the field absent, but a wrong type rejects the whole
        // entry through `ok`.
        if (auto it = value.find("path"); it != value.end())
            entry.path = optional_text(*it, ok);
        if (auto it = value.find("sampleSlug"); it != value.end())
            entry.sample_slug = optional_text(*it, ok);
    } else if (value.is_array() && value.size() == 6) {
        // The order is itemId, title, fileName, path, sampleSlug, lastOpenedAt. An absent path or
        // slug must still hold its place as null, since the size has to be six.
        if (!value[0].is_string() || !value[1].is_string() || !value[2].is_string())
            return std::nullopt;
        entry.item_id = value[0].get<std::string>();
        entry.title = value[1].get<std::string>();
        entry.file_name = value[2].get<std::string>();
        entry.path = optional_text(value[3], ok);
        entry.sample_slug = optional_text(value[4], ok);
        ok = ok && non_negative_integer(value[5], entry.last_opened_at);
    } else {
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    return entry;
}

bool valid_text_field(std::string_view s)
{
    return !text::trim(s).empty() && text::char_count(s) <= bookshelf_max_text_chars;
}

} // namespace

BookshelfPublicItem to_public(const BookshelfDiskEntry& entry)
{
    return {entry.item_id, entry.title, entry.file_name, entry.sample_slug, entry.last_opened_at};
}

std::vector<BookshelfPublicItem> to_public(const std::vector<BookshelfDiskEntry>& entries)
{
    std::vector<BookshelfPublicItem> items;
    items.reserve(entries.size());
    for (const auto& entry : entries)
        items.push_back(to_public(entry));
    return items;
}

void to_json(Json& out, const BookshelfDiskEntry& entry)
{
    out = Json{{"itemId", entry.item_id},
               {"title", entry.title},
               {"fileName", entry.file_name},
               {"lastOpenedAt", entry.last_opened_at}};
    if (entry.path)
        out["path"] = *entry.path;
    if (entry.sample_slug)
        out["sampleSlug"] = *entry.sample_slug;
}

void to_json(Json& out, const BookshelfPublicItem& item)
{
    out = Json{{"itemId", item.item_id},
               {"title", item.title},
               {"fileName", item.file_name},
               {"lastOpenedAt", item.last_opened_at}};
    if (item.sample_slug)
        out["sampleSlug"] = *item.sample_slug;
}

std::string path_item_id(std::string_view canonical_path)
{
    // The first 16 digest bytes give 32 hex digits, so an id is 35 bytes long and fits the limit
    // of 128. The same canonical path gives the same id each time, which lets a repeated recording
    // find its entry.
    const std::string input = fmt::format("path:{}", canonical_path);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    std::string id = "bk-";
    for (std::size_t i = 0; i < 16; ++i)
        id += fmt::format("{:02x}", digest[i]);
    return id;
}

// The prefix takes 7 bytes, so a slug of more than 121 bytes would give an id that breaks the
// 128-byte rule.
std::string sample_item_id(std::string_view slug)
{
    return fmt::format("sample-{}", slug);
}

bool is_valid_bookshelf_entry(const BookshelfDiskEntry& entry)
{
    return !entry.item_id.empty() && entry.item_id.size() <= bookshelf_max_item_id_bytes &&
           valid_text_field(entry.title) && valid_text_field(entry.file_name) &&
           (entry.path.has_value() || entry.sample_slug.has_value());
}

std::optional<std::vector<BookshelfDiskEntry>> parse_bookshelf_text(std::string_view text)
{
    auto value = parse_strict_json(text, DuplicateKeys::discard_object);
    if (!value)
        return std::nullopt;
    const Json* array = nullptr;
    if (value->is_object()) {
        if (auto it = value->find("items"); it != value->end() && it->is_array())
            array = &*it;
    } else if (value->is_array()) {
        array = &*value;
    }
    if (!array)
        return std::nullopt;

    std::vector<BookshelfDiskEntry> entries;
    for (const auto& element : *array) {
        auto entry = decode_entry(element);
        // A skipped entry does not count towards the 48. The cap follows the order in the file and
        // comes before the sort, so a 49th valid entry is left out even if it is the newest.
        if (!entry || !is_valid_bookshelf_entry(*entry))
            continue;
        entries.push_back(std::move(*entry));
        if (entries.size() == bookshelf_max_entries)
            break;
    }
    // Entries with equal times keep their order from the file, because the sort is stable.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.last_opened_at > b.last_opened_at; });
    return entries;
}

std::optional<std::vector<BookshelfDiskEntry>> parse_bookshelf_file(const fs::path& file)
{
    auto data = read_small_regular_file(file, bookshelf_max_bytes);
    if (!data)
        return std::nullopt;
    return parse_bookshelf_text(*data);
}

std::vector<BookshelfDiskEntry> read_bookshelf_entries(const fs::path& dir)
{
    // An index that parses to an empty list still counts as read. The backup is used only when the
    // index yields nothing at all, so a list that was emptied on purpose does not come back.
    if (auto entries = parse_bookshelf_file(dir / bookshelf_file_name))
        return std::move(*entries);
    if (auto entries = parse_bookshelf_file(dir / bookshelf_backup_name))
        return std::move(*entries);
    return {};
}

std::string serialize_bookshelf(const std::vector<BookshelfDiskEntry>& entries)
{
    Json items = Json::array();
    for (const auto& entry : entries)
        items.push_back(entry);
    // With the replace handler, ill-formed UTF-8 in a field becomes U+FFFD; the default handler
    // would throw and stop the rewrite.
    return Json{{"items", std::move(items)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool write_bookshelf_entries(const fs::path& trust_root, const fs::path& dir,
                             const std::vector<BookshelfDiskEntry>& entries)
{
    if (!ensure_private_dir(trust_root, dir))
        return false;
    const fs::path index = dir / bookshelf_file_name;
    const Kind index_kind = examine(index);
    // A link or a directory in the file's place blocks every rewrite.
    if (index_kind != Kind::missing && index_kind != Kind::regular)
        return false;
    const std::string text = serialize_bookshelf(entries);

    // Keep the current file as the backup, unless it is damaged: a file that is
    // not JSON (or too large to be read) would otherwise replace the backup that
    // the reader is falling back to.
    if (index_kind == Kind::regular) {
        // A link or directory in the backup's place only skips the copy; the index is still
        // written.
        const Kind backup_kind = examine(dir / bookshelf_backup_name);
        if (backup_kind == Kind::missing || backup_kind == Kind::regular) {
            auto previous = read_small_regular_file(index, bookshelf_max_bytes);
            // Only the JSON syntax is tested here, not the entries, and the old text is copied
            // byte for byte.
            if (previous && parse_strict_json(*previous))
                (void)write_private_file(dir / bookshelf_backup_name, as_bytes(*previous));
        }
    }

    // Only this write decides the result, since the outcome of the backup copy is dropped above.
    return write_private_file(index, as_bytes(text)).has_value();
}

std::string sanitize_bookshelf_title(std::optional<std::string_view> title, std::string_view file_name)
{
    if (title) {
        // The lossy conversion comes first because first_chars counts on well-formed text. Control
        // characters inside the title are dropped, not replaced by a space, so "a", tab, "b"
        // becomes "ab". The cut at 140 characters stays below the 160 that a valid entry may have.
        const std::string cleaned = text::strip_controls(text::trim(text::to_utf8_lossy(*title)));
        auto kept = text::first_chars(cleaned, bookshelf_title_chars);
        if (!kept.empty())
            return std::string(kept);
    }
    const std::string name = text::to_utf8_lossy(file_name);
    std::string_view stem = name;
    // The match is case-sensitive: "Notes.velm" becomes "Notes", but "Notes.VELM" stays whole. A
    // name of just ".velm" leaves an empty stem and ends at the default title.
    if (stem.size() > 4 && stem.ends_with(".velm"))
        stem.remove_suffix(5);
    stem = text::trim(stem);
    if (!stem.empty())
        return std::string(text::first_chars(stem, bookshelf_title_chars));
    return std::string(bookshelf_default_title);
}

std::uint64_t unix_millis_now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count cast to unsigned would wrap to a huge time, which the newest-first sort
    // would put in front.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

} // namespace velm::file_io
