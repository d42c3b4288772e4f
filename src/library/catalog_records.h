#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velm::library {

struct LocalizedText {
    std::string zh_cn;
    std::string en;

    bool empty() const { return zh_cn.empty() && en.empty(); }
    bool operator==(const LocalizedText&) const = default;
};

// Download URLs of one edition, each already checked by the asset URL policy.
struct CatalogAssetUrls {
    std::optional<std::string> domestic;
    std::optional<std::string> overseas;
    std::optional<std::string> github_fallback;

    bool operator==(const CatalogAssetUrls&) const = default;
};

// One edition as the web interface sees it: no URLs, two flags.
struct LibraryPublicEdition {
    std::string language;
    std::optional<std::string> bundled_sample_slug;
    std::string file_name;
    std::uint64_t bytes = 0;
    std::string sha256;
    bool built_in = false;
    bool downloaded = false;
};

struct CatalogEditionDisk {
    std::string language;
    std::optional<std::string> bundled_sample_slug;
    std::string file_name;
    std::uint64_t bytes = 0;
    std::string sha256;
    CatalogAssetUrls urls;

    LibraryPublicEdition to_public(bool built_in, bool downloaded) const;
    bool operator==(const CatalogEditionDisk&) const = default;
};

struct CatalogEditionsDisk {
    std::optional<CatalogEditionDisk> zh_cn;
    std::optional<CatalogEditionDisk> en;

    // The edition under "zh-CN" or "en"; nothing for any other key.
    const std::optional<CatalogEditionDisk>* find(const std::string& language) const;
    bool operator==(const CatalogEditionsDisk&) const = default;
};

struct CatalogWorkDisk {
    std::string work_slug;
    std::string work_id;
    std::string category;
    std::uint32_t judgment_count = 0;
    std::string license;
    bool bundled = false;
    LocalizedText title;
    LocalizedText author;
    LocalizedText source_note;
    LocalizedText summary;
    CatalogEditionsDisk editions;

    bool operator==(const CatalogWorkDisk&) const = default;
};

struct CatalogDiskDocument {
    std::string schema;
    std::string updated_at;
    std::vector<CatalogWorkDisk> works;

    bool operator==(const CatalogDiskDocument&) const = default;
};

struct LibraryPublicEditions {
    std::optional<LibraryPublicEdition> zh_cn;
    std::optional<LibraryPublicEdition> en;
};

struct LibraryPublicWork {
    std::string work_slug;
    std::string work_id;
    std::string category;
    std::uint32_t judgment_count = 0;
    std::string license;
    bool bundled = false;
    LocalizedText title;
    LocalizedText author;
    LocalizedText source_note;
    LocalizedText summary;
    LibraryPublicEditions editions;
};

struct LibraryPublicCatalog {
    std::string schema;
    std::string updated_at;
    std::string source; // "remote", "cache" or "builtin"
    std::vector<LibraryPublicWork> works;
};

// The disk form: compact JSON written straight from the record, keys in their
// declared order, absent optional fields left out.
std::string to_disk_json(const CatalogDiskDocument& document);

// The public form as a generic JSON value (its keys end up sorted on the wire).
nlohmann::json to_public_json(const LibraryPublicCatalog& catalog);
nlohmann::json to_public_json(const LibraryPublicWork& work);

} // namespace velm::library
