/*
 * Answers the commands that download, open and save one catalog edition. Each command resolves
 * slug, language and region to a work, an edition and a title through resolve_target, then looks
 * for bytes that match the edition's digest, first in the built-in sample and next in the library
 * folder; download_asset then goes on to fetch them from the edition's URLs. Download and open
 * also record the edition on the bookshelf and return its items. The inner functions return
 * std::expected with a reason code, which the *_library_asset functions turn into a JSON reply.
 */
#include "library/library_assets.h"

#include "file_io/bookshelf.h"
#include "file_io/file_commands.h"
#include "file_io/reply.h"
#include "library/asset_url_policy.h"
#include "library/catalog_parser.h"
#include "library/catalog_pipeline.h"
#include "library/catalog_text.h"
#include "library/edition_download.h"
#include "library/edition_store.h"
#include "library/official_whitepaper.h"
#include "library/whitepaper.h"

namespace velm::library {

namespace {

using Json = nlohmann::json;

// The pointer leads into `document`, so callers copy the work out while the document still lives.
// With duplicate slugs the first entry wins.
const CatalogWorkDisk* find_work(const CatalogDiskDocument& document, std::string_view slug)
{
    for (const auto& work : document.works) {
        if (work.work_slug == slug)
            return &work;
    }
    return nullptr;
}

// What every command body starts from: the work, its edition in the
// normalised language, and the title to put on the bookshelf.
struct Target {
    CatalogWorkDisk work;
    CatalogEditionDisk edition;
    std::string title;
};

// The language is checked first, so a bad one fails before any catalog is read or requested.
std::expected<Target, std::string> resolve_target(const LibraryState& state, std::string_view slug,
                                                  std::string_view lang_text, std::string_view region,
                                                  const SampleLoader& loader)
{
    auto lang = normalize_edition_lang(lang_text);
    if (!lang)
        return std::unexpected(lang.error());
    auto work = resolve_catalog_work(state, slug, region, loader);
    if (!work)
        return std::unexpected(work.error());
    const auto* edition = work->editions.find(*lang);
    if (!edition || !*edition)
        return std::unexpected(std::string("reader.library.edition-not-found"));
    const auto& own = *lang == "en" ? work->title.en : work->title.zh_cn;
    const auto& other = *lang == "en" ? work->title.zh_cn : work->title.en;
    // An empty title falls back to the other language: for "en" with an empty title.en the result
    // is title.zh_cn. It stays empty when both are.
    std::string title = own.empty() ? other : own;
    // `edition`, `own` and `other` refer into *work, so edition and title are copied out before
    // the work is moved.
    CatalogEditionDisk chosen = **edition;
    return Target{std::move(*work), std::move(chosen), std::move(title)};
}

// A recording that gave no list falls back to the current shelf, so its absence does not fail the
// command.
std::vector<file_io::BookshelfPublicItem>
items_after(const file_io::FileState& files, std::optional<std::vector<file_io::BookshelfPublicItem>> recorded)
{
    if (recorded)
        return std::move(*recorded);
    return file_io::list_bookshelf_public(files);
}

Json items_json(const std::vector<file_io::BookshelfPublicItem>& items)
{
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(item);
    return out;
}

} // namespace

// A missing library folder is no error here: it only skips reading and writing the cache. A cached
// catalog that lacks the slug falls through to the next source. The region counts only for the
// remote fetch, so a work found earlier is returned whatever the region.
std::expected<CatalogWorkDisk, std::string> resolve_catalog_work(const LibraryState& state, std::string_view slug,
                                                                 std::string_view region, const SampleLoader& loader)
{
    if (!valid_library_slug(slug))
        return std::unexpected(std::string("reader.library.slug-invalid"));
    auto location = state.library_location();
    if (location) {
        if (auto cached = read_cached_catalog(location->folder, builtin_whitepaper_digests(state, loader))) {
            if (const auto* work = find_work(*cached, slug))
                return *work;
        }
    }
    if (slug == whitepaper_slug)
        return builtin_whitepaper_work(state, loader);
    auto remote = fetch_remote_catalog_source(state, region, loader);
    if (!remote)
        return std::unexpected(std::string("reader.library.asset-not-found"));
    // The whole catalog is handed to the cache before the lookup, so later commands can use it
    // even when this slug is not in it.
    if (location)
        cache_remote_catalog(state, *location, *remote);
    if (const auto* work = find_work(remote->document, slug))
        return *work;
    return std::unexpected(std::string("reader.library.asset-not-found"));
}

std::expected<DownloadOutcome, std::string> download_asset(const LibraryState& state, const file_io::FileState& files,
                                                           std::string_view slug, std::string_view lang,
                                                           std::string_view region, const SampleLoader& loader)
{
    auto target = resolve_target(state, slug, lang, region, loader);
    if (!target)
        return std::unexpected(target.error());
    auto location = state.library_location();
    // Kept as an optional because the built-in branch must answer even without a library location;
    // the later branches are reached only with one.
    std::optional<std::filesystem::path> folder;
    if (location)
        folder = location->folder;
    // The arguments are evaluated before the body runs, so the public work is built and the shelf
    // listed after any file was written and recorded.
    auto answer = [&](bool already, std::optional<std::vector<file_io::BookshelfPublicItem>> recorded) {
        return DownloadOutcome{build_public_work(target->work, folder, state, loader), already,
                               items_after(files, std::move(recorded))};
    };

    if (auto builtin = resolve_builtin_edition(target->edition, loader)) {
        return answer(true, file_io::record_sample_in_bookshelf(files, builtin->slug, builtin->file.name,
                                                                target->title));
    }
    if (!location)
        return std::unexpected(std::string("reader.library.storage-unavailable"));
    if (auto copy = read_verified_edition_from_dir(location->folder, target->edition)) {
        return answer(true, file_io::record_path_in_bookshelf(files, copy->first, target->edition.file_name,
                                                              target->title));
    }

    auto body = download_verified(state, ordered_asset_urls(region, target->edition.urls), target->edition.sha256,
                                  "reader.library.url-disallowed");
    if (!body)
        return std::unexpected(body.error());
    // Only a body that passed the digest check reaches the folder, under the name that
    // read_verified_edition_from_dir looks for next time.
    auto written = write_private_atomic(*location, target->edition.file_name, *body);
    if (!written)
        return std::unexpected(written.error());
    return answer(false, file_io::record_path_in_bookshelf(files, *written, target->edition.file_name, target->title));
}

std::expected<OpenOutcome, std::string> open_asset(const LibraryState& state, const file_io::FileState& files,
                                                   std::string_view slug, std::string_view lang,
                                                   std::string_view region, const SampleLoader& loader)
{
    auto target = resolve_target(state, slug, lang, region, loader);
    if (!target)
        return std::unexpected(target.error());
    if (auto builtin = resolve_builtin_edition(target->edition, loader)) {
        // The name is copied first because the file is moved into stage_sample and the bookshelf
        // still needs it.
        auto file_name = builtin->file.name;
        auto selected = files.stage_sample(std::move(builtin->file));
        auto recorded = file_io::record_sample_in_bookshelf(files, builtin->slug, file_name, target->title);
        return OpenOutcome{std::move(selected), items_after(files, std::move(recorded))};
    }
    auto location = state.library_location();
    if (!location)
        return std::unexpected(std::string("reader.library.storage-unavailable"));
    auto copy = read_verified_edition_from_dir(location->folder, target->edition);
    // This code covers an absent file as well as one that fails verification, since both come back
    // as nothing. open_library_asset compares against the exact string to choose its fallback.
    if (!copy)
        return std::unexpected(std::string("reader.library.not-downloaded"));
    auto path = copy->first;
    auto selected = files.stage_library_file(
        file_io::OriginalFile{target->edition.file_name, file_io::make_bytes(std::move(copy->second)), path});
    auto recorded = file_io::record_path_in_bookshelf(files, path, target->edition.file_name, target->title);
    return OpenOutcome{std::move(selected), items_after(files, std::move(recorded))};
}

// Uses the same order of sources as open_asset but neither stages a selection nor records on the
// bookshelf, so a save that is later cancelled leaves both as they were.
std::expected<LocalAsset, std::string> read_verified_local_asset(const LibraryState& state, std::string_view slug,
                                                                 std::string_view lang, std::string_view region,
                                                                 const SampleLoader& loader)
{
    auto target = resolve_target(state, slug, lang, region, loader);
    if (!target)
        return std::unexpected(target.error());
    if (auto builtin = resolve_builtin_edition(target->edition, loader))
        return LocalAsset{std::move(target->edition), builtin->file.bytes};
    auto location = state.library_location();
    if (!location)
        return std::unexpected(std::string("reader.library.storage-unavailable"));
    auto copy = read_verified_edition_from_dir(location->folder, target->edition);
    if (!copy)
        return std::unexpected(std::string("reader.library.not-downloaded"));
    return LocalAsset{std::move(target->edition), file_io::make_bytes(std::move(copy->second))};
}

Json download_library_asset(const LibraryState& state, const file_io::FileState& files, std::string_view slug,
                            std::string_view lang, std::string_view region, const SampleLoader& loader)
{
    auto outcome = download_asset(state, files, slug, lang, region, loader);
    if (!outcome)
        return file_io::failed(outcome.error());
    return file_io::available(Json{{"work", to_public_json(outcome->work)},
                                   {"alreadyDownloaded", outcome->already_downloaded},
                                   {"items", items_json(outcome->items)}});
}

Json open_library_asset(const LibraryState& state, const file_io::FileState& files, std::string_view slug,
                        std::string_view lang, std::string_view region, const SampleLoader& loader)
{
    auto outcome = open_asset(state, files, slug, lang, region, loader);
    // Only this one code leads to the fallback; an invalid language or missing storage is reported
    // as it is. The fallback returns just the file, so the shelf is listed separately.
    if (!outcome && outcome.error() == "reader.library.not-downloaded" && slug == whitepaper_slug) {
        auto official = open_official_whitepaper(state, files, lang, loader);
        if (!official)
            return file_io::failed(official.error());
        return file_io::available(
            Json{{"file", *official}, {"items", items_json(file_io::list_bookshelf_public(files))}});
    }
    if (!outcome)
        return file_io::failed(outcome.error());
    return file_io::available(Json{{"file", outcome->file}, {"items", items_json(outcome->items)}});
}

// Verification comes before the dialog, so nobody is asked for a destination when there is nothing
// to save. The verified bytes stay in memory until the write, so a change to the stored file while
// the dialog is open has no effect on the saved copy.
Json save_library_asset(const shell::CallerWindow& caller, const LibraryState& state, const file_io::FileState& files,
                        dialogs::Dialogs& dialogs, std::string_view slug, std::string_view lang,
                        std::string_view region, const SampleLoader& loader, const AssetWriter& write)
{
    auto asset = read_verified_local_asset(state, slug, lang, region, loader);
    if (!asset)
        return file_io::failed(asset.error());
    auto generation = files.try_begin_dialog();
    if (!generation)
        return file_io::cancelled();

    // Declared outside the block so the result outlives it: the block's end calls finish_dialog
    // before the result is judged or anything is written.
    dialogs::SaveResult chosen;
    {
        // Lowers the dialog flag even when the dialog throws, so one broken
        // dialog does not refuse every later one.
        struct FinishDialog {
            const file_io::FileState& files;
            ~FinishDialog() { files.finish_dialog(); }
        } finish{files};
        chosen = dialogs.save(dialogs::SaveRequest{std::string(file_io::save_dialog_title), asset->edition.file_name,
                                                   file_io::velm_filter(), caller.label});
    }
    // A generation that moved on while the dialog was open drops the choice, so a stale answer
    // writes nothing. `chosen` is tested before chosen->path because only a present result may be
    // dereferenced.
    if (files.generation() != *generation || !chosen || !chosen->path)
        return file_io::cancelled();
    std::span<const std::uint8_t> bytes(*asset->bytes);
    if (!write(*chosen->path, bytes))
        return file_io::failed(file_io::codes::save_failed);
    return file_io::available(Json{{"writtenBytes", bytes.size()}, {"handoff", "native-library-save"}});
}

} // namespace velm::library
