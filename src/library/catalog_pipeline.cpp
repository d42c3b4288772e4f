/*
 * Produces the catalog the library page shows: from the network if possible, else from the cache
 * file in the library folder, else from a built-in document. A fetched document travels with its
 * origin, and that origin is remembered only once the cache file is written, which keeps the two
 * in step. The built-in whitepaper work is added in memory after that write, so the file holds the
 * document as it was parsed. The last step turns works into their public form and flags editions
 * as built in or downloaded. Without a library location the cache is skipped, but a catalog still
 * comes back.
 */
#include "library/catalog_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "file_io/private_files.h"
#include "library/asset_url_policy.h"
#include "library/catalog_parser.h"
#include "library/catalog_text.h"
#include "library/edition_store.h"
#include "library/whitepaper.h"

namespace velm::library {

namespace {

// With no location there is no folder, and build_public_work then marks no edition as downloaded.
std::optional<std::filesystem::path> folder_of(const std::optional<LibraryLocation>& location)
{
    if (!location)
        return std::nullopt;
    return location->folder;
}

// Adds the whitepaper work to the copy in memory only. A missing location or a cache file that
// cannot be read gives nothing, which sends fetch_catalog on to its built-in document.
std::optional<CatalogDiskDocument> cached_with_starter(const std::optional<LibraryLocation>& location,
                                                       const LibraryState& state, const SampleLoader& loader)
{
    if (!location)
        return std::nullopt;
    auto cached = read_cached_catalog(location->folder, builtin_whitepaper_digests(state, loader));
    if (!cached)
        return std::nullopt;
    return ensure_builtin_starter(std::move(*cached), state, loader);
}

} // namespace

LibraryPublicCatalog fetch_catalog(const LibraryState& state, std::string_view region, const SampleLoader& loader)
{
    auto location = state.library_location();
    auto remote = fetch_remote_catalog_source(state, region, loader);
    if (remote) {
        // This has to come before the return below, which moves the document out of `remote` and
        // adds the starter work that must stay out of the file.
        if (location)
            cache_remote_catalog(state, *location, *remote);
        return build_public_catalog(ensure_builtin_starter(std::move(remote->document), state, loader), "remote",
                                    folder_of(location), state, loader);
    }
    // The error code from the network ends here: the page learns of the failure only through the
    // source label "cache" or "builtin".
    if (auto cached = cached_with_starter(location, state, loader))
        return build_public_catalog(*cached, "cache", folder_of(location), state, loader);
    return build_public_catalog(builtin_catalog_document(state, loader), "builtin", folder_of(location), state, loader);
}

std::expected<RemoteCatalog, std::string> fetch_remote_catalog_source(const LibraryState& state,
                                                                       std::string_view region,
                                                                       const SampleLoader& loader)
{
    auto location = state.library_location();
    // Runs only after a server has answered "not modified", so the file is not read when a new
    // document arrives.
    auto from_cache = [&]() -> std::optional<RemoteCatalog> {
        if (!location)
            return std::nullopt;
        auto cached = read_cached_catalog(location->folder, builtin_whitepaper_digests(state, loader));
        if (!cached)
            return std::nullopt;
        return RemoteCatalog{std::move(*cached), std::nullopt};
    };

    std::optional<std::string> whitepaper_etag;
    // A document ends the search at once. "Not modified" ends it only if the cache can be read.
    // Other outcomes fall through to the regional catalogs, and no error from this step is kept.
    auto whitepaper = fetch_contract_a_whitepaper(state, catalog_fetch_tag, loader, &whitepaper_etag);
    if (auto* document = std::get_if<CatalogDiskDocument>(&whitepaper))
        return RemoteCatalog{std::move(*document), CacheOrigin{whitepaper_document_url(), whitepaper_etag}};
    if (std::holds_alternative<NotModified>(whitepaper)) {
        if (auto cached = from_cache())
            return std::move(*cached);
    }

    std::vector<std::string> urls;
    // A region other than "domestic", including an empty or unknown one, puts the overseas catalog
    // first. Both URLs stay in the list, so the second is the fallback for the first.
    if (region == "domestic")
        urls = {domestic_catalog_url(), overseas_catalog_url()};
    else
        urls = {overseas_catalog_url(), domestic_catalog_url()};
    // Holds the code of the latest failure. If the first URL is refused and the second is "not
    // modified" without a readable cache, the refusal code of the first is returned; this starting
    // value remains only when neither URL set a code.
    std::string error = "reader.library.catalog-unavailable";
    for (const auto& url : urls) {
        auto answer = state.transport().get_conditional(url, max_catalog_bytes, state.cache_etag(url));
        if (std::holds_alternative<NotModified>(answer)) {
            // "Not modified" carries no document, so without a readable cache this source is of no
            // use and the next URL is tried.
            if (auto cached = from_cache())
                return std::move(*cached);
            continue;
        }
        if (auto* refusal = std::get_if<Refusal>(&answer)) {
            error = refusal->code;
            continue;
        }
        auto& body = std::get<Body>(answer);
        auto document = parse_catalog_document(body.bytes, builtin_whitepaper_digests(state, loader));
        // A reply that does not parse counts as a failed source, so one broken regional catalog
        // does not keep the other from being used.
        if (!document) {
            error = document.error();
            continue;
        }
        if (body.etag)
            state.remember_etag(url, *body.etag);
        return RemoteCatalog{std::move(*document), CacheOrigin{url, body.etag}};
    }
    return std::unexpected(error);
}

// Writes no cache file and drops the origin along the way. A caller that wants to cache the result
// has to use fetch_remote_catalog_source, whose document does not yet hold the added work.
std::expected<CatalogDiskDocument, std::string> fetch_remote_catalog(const LibraryState& state,
                                                                      std::string_view region,
                                                                      const SampleLoader& loader)
{
    auto remote = fetch_remote_catalog_source(state, region, loader);
    if (!remote)
        return std::unexpected(remote.error());
    return ensure_builtin_starter(std::move(remote->document), state, loader);
}

void cache_remote_catalog(const LibraryState& state, const LibraryLocation& location, const RemoteCatalog& remote)
{
    // The order of the two operands matters: the write runs first, and a false result skips the
    // origin, which would otherwise describe a document the file does not hold.
    if (remote.fresh && write_cached_catalog(location, remote.document))
        state.remember_cache_origin(*remote.fresh);
}

std::optional<CatalogDiskDocument> read_cached_catalog(const std::filesystem::path& folder,
                                                       const WhitepaperDigests& builtin)
{
    auto path = folder / catalog_cache_file_name;
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link fails the regular-file test. The size
    // test only saves work early; the buffer below sets the real bound.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > max_catalog_cache_bytes)
        return std::nullopt;
    // O_NONBLOCK: if the file was swapped for a FIFO after the check, the open
    // must not hang; fstat below then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // One byte above the limit: a file that grew after the size test yields 1,048,577 bytes, which
    // is over the limit given to the parser, instead of being cut to a length that looks allowed.
    std::vector<std::uint8_t> bytes(max_catalog_cache_bytes + 1);
    std::size_t filled = 0;
    // Asks about the opened descriptor, because the path may by now name a different file from the
    // one lstat saw.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (ok && filled < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        // An interrupted read delivered nothing and is repeated. This test must stay ahead of the
        // next one, which takes a negative count as failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero means the end of the file and keeps what was read; an error discards it all.
            ok = got == 0;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    bytes.resize(filled);
    auto document = parse_catalog_document(bytes, builtin, max_catalog_cache_bytes);
    if (!document)
        return std::nullopt;
    return std::move(*document);
}

bool write_cached_catalog(const LibraryLocation& location, const CatalogDiskDocument& document)
{
    auto text = to_disk_json(document);
    // The span only borrows the characters of `text`, which therefore has to live until the write
    // returns.
    return write_private_atomic(location, catalog_cache_file_name,
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        .has_value();
}

std::expected<std::filesystem::path, std::string> write_private_atomic(const LibraryLocation& location,
                                                                        std::string_view file_name,
                                                                        std::span<const std::uint8_t> bytes)
{
    // The cache name ends in ".json" and would fail the file name rule, so it is let through by
    // exact match. For the same reason an edition file name that passes the rule cannot be the
    // cache file.
    if ((file_name != catalog_cache_file_name && !valid_library_file_name(file_name)) ||
        !file_io::ensure_private_dir(location.trust_root, location.folder))
        return std::unexpected(std::string("reader.library.storage-unavailable"));
    auto target = location.folder / file_name;
    struct stat info {};
    // A target that does not exist makes lstat fail and is accepted. An existing directory, link
    // or other special file is refused, not replaced.
    if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected(std::string("reader.library.storage-unsafe"));
    auto written = file_io::write_private_file(target, bytes, 0600);
    if (!written) {
        if (written.error().text == file_io::write_errors::unsafe_destination)
            return std::unexpected(std::string("reader.library.storage-unsafe"));
        return std::unexpected(std::string("reader.library.storage-write-failed"));
    }
    return target;
}

// A work with the whitepaper slug leaves the document as it is, wherever in the list it stands.
// Otherwise the insertion can turn a full catalog of 64 works into 65, one more than
// max_catalog_works.
CatalogDiskDocument ensure_builtin_starter(CatalogDiskDocument document, const LibraryState& state,
                                           const SampleLoader& loader)
{
    for (const auto& work : document.works) {
        if (work.work_slug == whitepaper_slug)
            return document;
    }
    document.works.insert(document.works.begin(), builtin_whitepaper_work(state, loader));
    return document;
}

LibraryPublicWork build_public_work(const CatalogWorkDisk& work, const std::optional<std::filesystem::path>& folder,
                                    const LibraryState& state, const SampleLoader& loader)
{
    // Values are matched to fields by position. Several neighbours share a type, so swapping two
    // of them would still compile; keep this in step with LibraryPublicWork.
    LibraryPublicWork out{work.work_slug, work.work_id, work.category, work.judgment_count, work.license,
                          work.bundled,   work.title,   work.author,   work.source_note,    work.summary,
                          {}};
    auto to_public = [&](const CatalogEditionDisk& edition) {
        bool built_in = is_edition_builtin_cached(state, edition, loader);
        // A built-in edition is not looked up in the folder, so the two flags are never both true.
        bool downloaded = !built_in && folder && is_edition_downloaded_cached(state, *folder, edition);
        return edition.to_public(built_in, downloaded);
    };
    if (work.editions.zh_cn)
        out.editions.zh_cn = to_public(*work.editions.zh_cn);
    if (work.editions.en)
        out.editions.en = to_public(*work.editions.en);
    return out;
}

LibraryPublicCatalog build_public_catalog(const CatalogDiskDocument& document, std::string_view source,
                                          const std::optional<std::filesystem::path>& folder,
                                          const LibraryState& state, const SampleLoader& loader)
{
    LibraryPublicCatalog catalog{document.schema, document.updated_at, std::string(source), {}};
    for (const auto& work : document.works)
        catalog.works.push_back(build_public_work(work, folder, state, loader));
    return catalog;
}

} // namespace velm::library
