#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "library/catalog_parser.h"
#include "library/catalog_records.h"
#include "library/library_state.h"
#include "library/library_transport.h"

namespace velm::library {

inline constexpr std::string_view whitepaper_schema = "velm.dl.whitepaper.latest/1";
inline constexpr std::string_view whitepaper_version = "2.2.0";
inline constexpr std::string_view builtin_catalog_updated_at = "2026-12-09T00:00:00Z";

// The digests of the built-in whitepaper samples, through the digest memo.
WhitepaperDigests builtin_whitepaper_digests(const LibraryState& state, const SampleLoader& loader);

// The whitepaper work as the program ships it, and the catalog holding only it.
CatalogWorkDisk builtin_whitepaper_work(const LibraryState& state, const SampleLoader& loader);
CatalogDiskDocument builtin_catalog_document(const LibraryState& state, const SampleLoader& loader);

// The download host's whitepaper document turned into a one-work catalog, or
// "reader.library.catalog-invalid" / "reader.library.catalog-schema-unsupported".
std::expected<CatalogDiskDocument, std::string>
parse_whitepaper_latest_document(std::span<const std::uint8_t> bytes, const CatalogWorkDisk& builtin_work,
                                 const WhitepaperDigests& builtin);

using WhitepaperFetch = std::variant<CatalogDiskDocument, NotModified, Refusal>;

// The tag under which the catalog pipeline fetches the whitepaper document.
inline constexpr std::string_view catalog_fetch_tag = "catalog";

// Fetches the whitepaper document conditionally, with the ETag remembered for
// `tag`; for the catalog tag only the ETag of what the catalog cache holds is
// sent. A fresh document also records the time of this sync for the tag, and
// its answer's ETag goes to `answered_etag` when given.
WhitepaperFetch fetch_contract_a_whitepaper(const LibraryState& state, std::string_view tag,
                                            const SampleLoader& loader,
                                            std::optional<std::string>* answered_etag = nullptr);

} // namespace velm::library
