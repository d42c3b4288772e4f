/*
 * Answers the page's requests to list, record, open and remove bookshelf items, and turns the
 * results into JSON replies. Each command stops at the origin guard before it looks at its
 * arguments or the disk. The bookshelf functions handle the stored list, while FileState supplies
 * the live sessions and stages the documents to be opened. The page names an item by its id, so
 * the local path is looked up here and is not part of an item in a reply.
 */
#include "file_io/bookshelf_commands.h"

#include <vector>

#include "file_io/bookshelf.h"
#include "file_io/bookshelf_text.h"
#include "file_io/file_commands.h"
#include "file_io/origin_guard.h"
#include "file_io/reply.h"
#include "file_io/samples.h"

namespace velm::file_io {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

Json items_reply(const std::vector<BookshelfPublicItem>& items)
{
    return available(Json{{"items", items}});
}

} // namespace

Json list_local_assets(const shell::CallerWindow& caller, const FileState& state)
{
    if (!allowed(caller))
        return denied();
    return items_reply(list_bookshelf_public(state));
}

Json record_local_asset_open(const shell::CallerWindow& caller, const FileState& state, const EmbeddedFiles& files,
                             std::optional<std::string_view> native_session_id,
                             std::optional<std::string_view> sample_slug, std::optional<std::string_view> title)
{
    if (!allowed(caller))
        return denied();
    // A slug that does not resolve, or a sample that cannot be recorded, falls through to the
    // session id and then to the plain list at the end. When nothing was recorded, the caller gets
    // the current list, not an error.
    if (sample_slug) {
        if (auto sample = resolve_bundled_sample_file(files, *sample_slug)) {
            std::optional<std::string_view> shown = title;
            if (!shown)
                shown = sample->entry.title;
            if (auto items = record_sample_in_bookshelf(state, sample->entry.slug, sample->file.name, shown))
                return items_reply(*items);
        }
    }
    if (native_session_id) {
        const auto now = state.now();
        // Name and path are copied out of the callback, so the bookshelf is rewritten afterwards
        // without referring to an entry of the session map.
        auto document = state.with_files([&](Files& broker) -> std::optional<std::pair<std::string, fs::path>> {
            auto found = broker.sessions.find(*native_session_id);
            if (found == broker.sessions.end() || !found->second.valid_at(now) || !found->second.file.path)
                return std::nullopt;
            return std::pair{found->second.file.name, *found->second.file.path};
        });
        if (document) {
            if (auto items = record_path_in_bookshelf(state, document->second, document->first, title))
                return items_reply(*items);
        }
    }
    return items_reply(list_bookshelf_public(state));
}

Json open_local_asset_item(const shell::CallerWindow& caller, const FileState& state, const EmbeddedFiles& files,
                           std::string_view item_id)
{
    if (!allowed(caller))
        return denied();
    auto location = bookshelf_location(state);
    if (!location)
        return failed(codes::file_unavailable);
    auto entries = read_bookshelf_entries(location->dir);
    auto entry = std::ranges::find_if(entries, [&](const auto& e) { return e.item_id == item_id; });
    if (entry == entries.end())
        return failed(codes::file_unavailable);

    SelectedFile selected;
    // An entry may carry both a slug and a path; the slug then wins and the path is not read.
    if (entry->sample_slug) {
        auto sample = resolve_bundled_sample_file(files, *entry->sample_slug);
        if (!sample)
            return failed(codes::sample_unavailable);
        selected = state.stage_sample(std::move(sample->file));
    } else if (entry->path) {
        const fs::path path(*entry->path);
        // "Notes.VELM" passes, while a file named just ".velm" is refused, because std::filesystem
        // gives such a name an empty extension.
        const std::string extension = path.extension().native();
        if (extension.size() != 5 || !text::ends_with_ascii_ci(extension, ".velm"))
            return failed(codes::file_unavailable);
        // The file name on disk names the document; the stored one stands in
        // when the final component is not UTF-8.
        auto document = read_document(path, entry->file_name);
        if (!document)
            return failed(document.error());
        selected = state.stage(prefixes::local_asset, std::move(*document));
    } else {
        return failed(codes::file_unavailable);
    }
    // The item moves to the front only after its document is staged, so a failed read leaves its
    // place and time as they were.
    return available(Json{{"file", selected}, {"items", touch_bookshelf_item(state, item_id)}});
}

Json remove_local_asset_item(const shell::CallerWindow& caller, const FileState& state, std::string_view item_id)
{
    if (!allowed(caller))
        return denied();
    auto items = remove_bookshelf(state, item_id);
    if (!items)
        return failed(codes::save_failed);
    return items_reply(*items);
}

} // namespace velm::file_io
