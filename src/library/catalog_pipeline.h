#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/catalog_parser.h"
#include "library/catalog_records.h"
#include "library/library_state.h"

namespace velm::library {

inline constexpr std::string_view catalog_cache_file_name = "catalog-cache-v2.json";

// The catalog for the page, never empty: remote, else the cache, else built in.
LibraryPublicCatalog fetch_catalog(const LibraryState& state, std::string_view region, const SampleLoader& loader);

// A catalog from the network as the source gave it, before the built-in
// whitepaper work is added. `fresh` names the source of a newly fetched
// document; it is empty when a not-modified answer was served from the cache.
struct RemoteCatalog {
    CatalogDiskDocument document;
    std::optional<CacheOrigin> fresh;
};

// The whitepaper document first, then the regional catalogs in the region's
// order; a not-modified answer is served from the cache file.
std::expected<RemoteCatalog, std::string> fetch_remote_catalog_source(const LibraryState& state,
                                                                       std::string_view region,
                                                                       const SampleLoader& loader);
// The same with the built-in whitepaper work first.
std::expected<CatalogDiskDocument, std::string> fetch_remote_catalog(const LibraryState& state,
                                                                      std::string_view region,
                                                                      const SampleLoader& loader);

// Caches a newly fetched catalog (as fetched: the cache never holds the added
// whitepaper work, so it reads back within the work limit) and, once the file
// is written, remembers its source. Nothing happens for a catalog served from
// the cache; a failed write is ignored and leaves the old origin in place.
void cache_remote_catalog(const LibraryState& state, const LibraryLocation& location, const RemoteCatalog& remote);

std::optional<CatalogDiskDocument> read_cached_catalog(const std::filesystem::path& folder,
                                                       const WhitepaperDigests& builtin = {});
// Writes the cache file; true once it is in place.
bool write_cached_catalog(const LibraryLocation& location, const CatalogDiskDocument& document);

// Writes `bytes` as a private file of the library folder, atomically. Codes:
// "reader.library.storage-unavailable", "reader.library.storage-unsafe",
// "reader.library.storage-write-failed".
std::expected<std::filesystem::path, std::string> write_private_atomic(const LibraryLocation& location,
                                                                        std::string_view file_name,
                                                                        std::span<const std::uint8_t> bytes);

// The document with the built-in whitepaper work first, unless it has one.
CatalogDiskDocument ensure_builtin_starter(CatalogDiskDocument document, const LibraryState& state,
                                           const SampleLoader& loader);

LibraryPublicWork build_public_work(const CatalogWorkDisk& work, const std::optional<std::filesystem::path>& folder,
                                    const LibraryState& state, const SampleLoader& loader);
LibraryPublicCatalog build_public_catalog(const CatalogDiskDocument& document, std::string_view source,
                                          const std::optional<std::filesystem::path>& folder,
                                          const LibraryState& state, const SampleLoader& loader);

} // namespace velm::library
