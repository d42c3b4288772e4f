/*
 * Turns catalog records into two kinds of JSON. The disk form is appended piece by piece to a
 * single string, from document to work to edition, so the order of the statements is the order of
 * the keys. The cache file is later read back through parse_catalog_document, which makes the key
 * names here a file format. The public form is built as nlohmann values from records that
 * to_public has already stripped of their download URLs, and it adds the built-in and downloaded
 * flags.
 */
#include "library/catalog_records.h"

namespace velm::library {

namespace {

// Writes a JSON string with the library's own escaping: only what JSON
// requires is escaped, UTF-8 passes through.
void put_string(std::string& out, const std::string& text)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
    // and abort the whole document.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Puts a comma before each key but the first of an object, with `first` as that object's own
// memory. The key is written without escaping, so it has to be a plain literal.
void put_key(std::string& out, const char* key, bool& first)
{
    if (!first)
        out.push_back(',');
    first = false;
    out.push_back('"');
    out += key;
    out += "\":";
}

// Both languages are written even when their text is empty.
void put_localized(std::string& out, const LocalizedText& text)
{
    out += "{\"zh-CN\":";
    put_string(out, text.zh_cn);
    out += ",\"en\":";
    put_string(out, text.en);
    out.push_back('}');
}

void put_edition(std::string& out, const CatalogEditionDisk& edition)
{
    bool first = true;
    out.push_back('{');
    put_key(out, "language", first);
    put_string(out, edition.language);
    if (edition.bundled_sample_slug) {
        put_key(out, "bundledSampleSlug", first);
        put_string(out, *edition.bundled_sample_slug);
    }
    put_key(out, "fileName", first);
    put_string(out, edition.file_name);
    put_key(out, "bytes", first);
    out += std::to_string(edition.bytes);
    put_key(out, "sha256", first);
    put_string(out, edition.sha256);
    put_key(out, "urls", first);
    // The nested object needs its own flag: `first` is already false here and would put a comma
    // right after the opening brace. With only an overseas URL the result is {"overseas":"..."}.
    bool first_url = true;
    out.push_back('{');
    auto url = [&](const char* key, const std::optional<std::string>& value) {
        if (!value)
            return;
        put_key(out, key, first_url);
        put_string(out, *value);
    };
    url("domestic", edition.urls.domestic);
    url("overseas", edition.urls.overseas);
    url("githubFallback", edition.urls.github_fallback);
    // Closes the URL object and then the edition.
    out += "}}";
}

// The commas are part of the literals because these fields are always written. Only the editions
// can be absent, so only they go through put_key.
void put_work(std::string& out, const CatalogWorkDisk& work)
{
    out += "{\"workSlug\":";
    put_string(out, work.work_slug);
    out += ",\"workId\":";
    put_string(out, work.work_id);
    out += ",\"category\":";
    put_string(out, work.category);
    out += ",\"judgmentCount\":" + std::to_string(work.judgment_count);
    out += ",\"license\":";
    put_string(out, work.license);
    out += work.bundled ? ",\"bundled\":true" : ",\"bundled\":false";
    out += ",\"title\":";
    put_localized(out, work.title);
    out += ",\"author\":";
    put_localized(out, work.author);
    out += ",\"sourceNote\":";
    put_localized(out, work.source_note);
    out += ",\"summary\":";
    put_localized(out, work.summary);
    out += ",\"editions\":{";
    bool first = true;
    if (work.editions.zh_cn) {
        put_key(out, "zh-CN", first);
        put_edition(out, *work.editions.zh_cn);
    }
    if (work.editions.en) {
        put_key(out, "en", first);
        put_edition(out, *work.editions.en);
    }
    // Closes the editions and then the work; a work without editions ends in "editions":{}}.
    out += "}}";
}

nlohmann::json localized_json(const LocalizedText& text) { return {{"zh-CN", text.zh_cn}, {"en", text.en}}; }

nlohmann::json edition_json(const LibraryPublicEdition& edition)
{
    nlohmann::json out = {{"language", edition.language},
                          {"fileName", edition.file_name},
                          {"bytes", edition.bytes},
                          {"sha256", edition.sha256},
                          {"builtIn", edition.built_in},
                          {"downloaded", edition.downloaded}};
    if (edition.bundled_sample_slug)
        out["bundledSampleSlug"] = *edition.bundled_sample_slug;
    return out;
}

} // namespace

// Fills the result by position, so the order must follow the fields of LibraryPublicEdition. The
// flags come from the caller because the record cannot know them.
LibraryPublicEdition CatalogEditionDisk::to_public(bool built_in, bool downloaded) const
{
    return {language, bundled_sample_slug, file_name, bytes, sha256, built_in, downloaded};
}

// There are two ways to find nothing: a null pointer for an unknown key, and a pointer to an empty
// optional for a known language without an edition. Callers have to test both. The pointer refers
// into this object and is valid only as long as it is.
const std::optional<CatalogEditionDisk>* CatalogEditionsDisk::find(const std::string& language) const
{
    if (language == "zh-CN")
        return &zh_cn;
    if (language == "en")
        return &en;
    return nullptr;
}

std::string to_disk_json(const CatalogDiskDocument& document)
{
    std::string out = "{\"schema\":";
    put_string(out, document.schema);
    out += ",\"updatedAt\":";
    put_string(out, document.updated_at);
    out += ",\"works\":[";
    for (std::size_t i = 0; i < document.works.size(); ++i) {
        if (i)
            out.push_back(',');
        put_work(out, document.works[i]);
    }
    out += "]}";
    return out;
}

nlohmann::json to_public_json(const LibraryPublicWork& work)
{
    // Starts as an explicit object, since a default json value is null and a work without editions
    // would then be sent as null instead of {}.
    nlohmann::json editions = nlohmann::json::object();
    if (work.editions.zh_cn)
        editions["zh-CN"] = edition_json(*work.editions.zh_cn);
    if (work.editions.en)
        editions["en"] = edition_json(*work.editions.en);
    return {{"workSlug", work.work_slug},
            {"workId", work.work_id},
            {"category", work.category},
            {"judgmentCount", work.judgment_count},
            {"license", work.license},
            {"bundled", work.bundled},
            {"title", localized_json(work.title)},
            {"author", localized_json(work.author)},
            {"sourceNote", localized_json(work.source_note)},
            {"summary", localized_json(work.summary)},
            {"editions", editions}};
}

nlohmann::json to_public_json(const LibraryPublicCatalog& catalog)
{
    // Starts as an explicit array so that a catalog without works gives [] and not null.
    nlohmann::json works = nlohmann::json::array();
    for (const auto& work : catalog.works)
        works.push_back(to_public_json(work));
    return {{"schema", catalog.schema}, {"updatedAt", catalog.updated_at}, {"source", catalog.source}, {"works", works}};
}

} // namespace velm::library
