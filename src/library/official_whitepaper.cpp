/*
 * Keeps a local copy of the official whitepaper current and opens the best copy at hand. Syncing
 * fetches the latest document, may refresh the catalog cache with it, and then downloads the
 * edition for one language if it is neither built in nor already stored. Opening works from that
 * cached catalog and the stored edition files, and falls back to the built-in sample. The two
 * halves meet only through the library folder and the shared library state, so opening works
 * without an earlier sync.
 */
#include "library/official_whitepaper.h"

#include <variant>

#include "file_io/reply.h"
#include "library/asset_url_policy.h"
#include "library/catalog_pipeline.h"
#include "library/catalog_text.h"
#include "library/edition_download.h"
#include "library/edition_store.h"
#include "library/whitepaper.h"

namespace velm::library {

namespace {

// The result points into the document, which must outlive it. The first work with the whitepaper
// slug decides: if it lacks the language, later works are not tried.
const CatalogEditionDisk* whitepaper_edition(const CatalogDiskDocument& document, const std::string& lang)
{
    for (const auto& work : document.works) {
        if (work.work_slug != whitepaper_slug)
            continue;
        const auto* edition = work.editions.find(lang);
        return edition && *edition ? &**edition : nullptr;
    }
    return nullptr;
}

bool synced_recently(const LibraryState& state, const std::string& lang)
{
    auto last = state.with_inner([&](LibraryInner& inner) -> std::optional<std::chrono::steady_clock::time_point> {
        auto it = inner.last_sync.find(lang);
        if (it == inner.last_sync.end())
            return std::nullopt;
        return it->second;
    });
    if (!last)
        return false;
    // The difference is cut to whole seconds, so 599.9 seconds count as 599 and are recent, while
    // 600 are not. The steady clock keeps changes of the system time from shortening or stretching
    // the interval.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *last);
    return elapsed < whitepaper_sync_interval;
}

} // namespace

std::expected<bool, std::string> sync_whitepaper_edition(const LibraryState& state, std::string_view lang_text,
                                                         bool force, const SampleLoader& loader)
{
    auto lang = normalize_edition_lang(lang_text);
    if (!lang)
        return std::unexpected(lang.error());
    if (!force && synced_recently(state, *lang))
        return false;

    // Receives the ETag of a fresh answer, so that the cache origin below can be stored with the
    // ETag of the very document written.
    std::optional<std::string> answered_etag;
    auto fetched = fetch_contract_a_whitepaper(state, *lang, loader, &answered_etag);
    if (auto* refusal = std::get_if<Refusal>(&fetched))
        return std::unexpected(refusal->code);
    if (std::holds_alternative<NotModified>(fetched))
        return false;
    const auto& document = std::get<CatalogDiskDocument>(fetched);

    // The sync refreshes the catalog cache only when the cache holds the
    // whitepaper document itself (or nothing): a regional catalog cached by
    // the catalog pipeline is never replaced by the one-work document.
    auto location = state.library_location();
    if (location) {
        auto origin = state.cache_origin();
        bool cache_is_whitepaper = origin && origin->url == whitepaper_document_url();
        bool no_cache = !origin && !read_cached_catalog(location->folder, builtin_whitepaper_digests(state, loader));
        // The origin is remembered only after the write succeeds. Otherwise its ETag would
        // describe a document that never reached the disk, and a later 304 would vouch for the
        // wrong cache content.
        if ((cache_is_whitepaper || no_cache) && write_cached_catalog(*location, document))
            state.remember_cache_origin(CacheOrigin{whitepaper_document_url(), answered_etag});
    }

    const CatalogEditionDisk* edition = whitepaper_edition(document, *lang);
    if (!edition || is_edition_builtin_cached(state, *edition, loader))
        return false;
    // Storage is required only from here on: a missing folder is no error when the edition is
    // absent or is the built-in sample.
    if (!location)
        return std::unexpected(std::string("reader.library.storage-unavailable"));
    if (is_edition_downloaded_cached(state, location->folder, *edition))
        return false;

    // The whole body is in hand before the edition file is written, so a failed download returns
    // without replacing an existing file.
    auto body = download_verified(state, ordered_asset_urls("overseas", edition->urls), edition->sha256,
                                  "reader.library.download-failed");
    if (!body)
        return std::unexpected(body.error());
    auto written = write_private_atomic(*location, edition->file_name, *body);
    if (!written)
        return std::unexpected(written.error());
    return true;
}

std::expected<file_io::SelectedFile, std::string> open_official_whitepaper(const LibraryState& state,
                                                                           const file_io::FileState& files,
                                                                           std::string_view lang_text,
                                                                           const SampleLoader& loader)
{
    auto lang = normalize_edition_lang(lang_text);
    if (!lang)
        return std::unexpected(lang.error());

    // Without a folder, a readable catalog, an edition for the language or a copy that verifies,
    // control falls through to the sample. An edition equal to the sample skips the disk as well.
    if (auto location = state.library_location()) {
        auto cached = read_cached_catalog(location->folder, builtin_whitepaper_digests(state, loader));
        const CatalogEditionDisk* edition = cached ? whitepaper_edition(*cached, *lang) : nullptr;
        if (edition && !is_edition_builtin_cached(state, *edition, loader)) {
            if (auto copy = read_verified_edition_from_dir(location->folder, *edition)) {
                // Once a copy has been read, the staging result is final: an error here is
                // returned and the sample is not tried.
                return files.stage_library_file(
                    file_io::OriginalFile{edition->file_name, file_io::make_bytes(std::move(copy->second)),
                                          std::move(copy->first)});
            }
        }
    }

    // Only "en" selects the English sample; any other accepted language gets the Chinese one.
    auto slug = *lang == "en" ? whitepaper_sample_en : whitepaper_sample_zh;
    auto sample = loader ? loader(slug) : std::nullopt;
    if (!sample)
        return std::unexpected(std::string(file_io::codes::sample_unavailable));
    return files.stage_sample(std::move(*sample));
}

} // namespace velm::library
