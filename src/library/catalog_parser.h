#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/catalog_records.h"

namespace velm::library {

inline constexpr std::size_t max_catalog_bytes = 524'288;
inline constexpr std::size_t max_catalog_works = 64;
// The cache file holds a catalog in its disk form (both languages, defaults
// filled in), which can be larger than the document it came from.
inline constexpr std::size_t max_catalog_cache_bytes = 1'048'576;
inline constexpr std::uint64_t max_edition_bytes = 16'777'216;
inline constexpr std::string_view whitepaper_slug = "velm-whitepaper";
inline constexpr std::string_view whitepaper_sample_zh = "velm-whitepaper";
inline constexpr std::string_view whitepaper_sample_en = "velm-whitepaper-en";

// Digests of the two built-in whitepaper samples, where the program has them;
// an edition of the whitepaper work that names no sample is recognised as one
// of them by its digest.
struct WhitepaperDigests {
    std::optional<std::string> zh_cn;
    std::optional<std::string> en;
};

// A catalog document: a refusal ("reader.library.catalog-invalid",
// "reader.library.catalog-schema-unsupported") for the document as a whole;
// works and editions that break a rule are dropped on their own.
std::expected<CatalogDiskDocument, std::string> parse_catalog_document(std::span<const std::uint8_t> bytes,
                                                                        const WhitepaperDigests& builtin = {},
                                                                        std::size_t limit = max_catalog_bytes);

// One edition under `key` ("zh-CN" or "en"). On success its file name has been
// added to `used_file_names`.
std::optional<CatalogEditionDisk> parse_catalog_edition(std::string_view work_slug, std::string_view key,
                                                        const nlohmann::json& value,
                                                        std::set<std::string>& used_file_names,
                                                        const WhitepaperDigests& builtin = {});

LocalizedText parse_localized_text(const nlohmann::json* value, std::size_t max_chars);

} // namespace velm::library
