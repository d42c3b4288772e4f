/*
 * Builds small valid catalogue documents as JSON, from one edition up to the whole document, which
 * tests then change in one place to see a rule at work.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velm::library::test {

inline const std::string overseas_prefix = "https://library.velm-reader.app/downloads/library/v1/";
inline const std::string domestic_prefix = "https://library.velm-reader.cn/library/assets/";

// Has the length of a SHA-256 in hex; it is well-formed only for a lower-case hex digit.
inline std::string digest_of(char c) { return std::string(64, c); }

// One valid edition with an overseas URL.
inline nlohmann::json edition_json(const std::string& file_name, char digest = 'a')
{
    return {{"fileName", file_name},
            {"bytes", 1024},
            {"sha256", digest_of(digest)},
            {"urls", {{"overseas", overseas_prefix + file_name}}}};
}

// One valid work with both editions.
inline nlohmann::json work_json(const std::string& slug)
{
    // File names derive from the slug, so works with different slugs do not clash over a file
    // name.
    return {{"workSlug", slug},
            {"title", {{"zh-CN", "标题 " + slug}, {"en", "Title " + slug}}},
            {"editions", {{"zh-CN", edition_json(slug + ".zh.velm")}, {"en", edition_json(slug + ".en.velm")}}}};
}

inline nlohmann::json document_json(nlohmann::json works)
{
    return {{"schema", "velm.library.catalog/2.0.0"}, {"updatedAt", "2026-12-01T00:00:00Z"}, {"works", works}};
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
inline std::vector<std::uint8_t> json_bytes(const nlohmann::json& value) { return bytes_of(value.dump()); }

} // namespace velm::library::test
