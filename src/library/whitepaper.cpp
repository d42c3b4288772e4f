/*
 * Describes the official whitepaper as a catalog work, once from what the program ships and once
 * from the download host's latest document. The built-in work supplies the descriptive fields, and
 * a parsed document replaces its editions and, when valid, its judgment count. Fetching ties this
 * together: it picks the ETag for a tag, asks the transport, parses the answer against the
 * built-in work and digests, and records the ETag and sync time in the shared state only after
 * parsing succeeds. Digests of the built-in samples decide which fetched editions count as
 * bundled.
 */
#include "library/whitepaper.h"

#include "file_io/strict_json.h"
#include "library/asset_url_policy.h"
#include "library/catalog_text.h"
#include "library/edition_store.h"

namespace velm::library {

namespace {

using Json = nlohmann::json;

// One shipped edition. The byte count here is used only when the sample itself cannot be loaded;
// otherwise the size comes from the sample.
struct BuiltinEditionRow {
    const char* key;
    std::string_view sample;
    const char* file_name;
    std::uint64_t bytes;
};

// The file names contain the version that is also held in whitepaper_version. Both must change
// together, because the download URLs are built from the two.
constexpr BuiltinEditionRow builtin_rows[] = {
    {"zh-CN", whitepaper_sample_zh, "velm-whitepaper-2.2.0.zh-CN.velm", 5'270'315},
    {"en", whitepaper_sample_en, "velm-whitepaper-2.2.0.en.velm", 5'354'792},
};

// Stands in for the digest of a sample the program lacks: no document hashes
// to it, so such an edition is never taken for the sample nor accepted as a
// download.
const std::string missing_sample_digest(64, '0');

// The pointer refers into the given object and is valid only as long as it. An absent key gives
// null, while a JSON null gives a pointer, so callers check the type too.
const Json* member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> integer_in(const Json* value, std::uint64_t min, std::uint64_t max)
{
    // A number stored as floating point is refused even if it is whole, such as 40.0.
    if (!value || !(value->is_number_unsigned() || value->is_number_integer()))
        return std::nullopt;
    // Negatives are refused before the unsigned conversion, which would turn -1 into
    // 18'446'744'073'709'551'615.
    if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0)
        return std::nullopt;
    auto number = value->get<std::uint64_t>();
    if (number < min || number > max)
        return std::nullopt;
    return number;
}

// Any missing or malformed required field drops this edition as a whole, without affecting the
// other language. The type checks come before get_ref, which throws on a mismatch.
std::optional<CatalogEditionDisk> parse_whitepaper_edition(const Json* value, const char* key,
                                                           std::string_view sample_slug,
                                                           const std::optional<std::string>& sample_digest)
{
    if (!value || !value->is_object())
        return std::nullopt;
    const Json* file_name = member(*value, "file_name");
    const Json* digest = member(*value, "sha256");
    const Json* url = member(*value, "url");
    // The sync later writes the download into the library folder under this name, so it has to
    // pass the name check before it enters an edition.
    if (!file_name || !file_name->is_string() || !valid_library_file_name(file_name->get_ref<const std::string&>()))
        return std::nullopt;
    if (!digest || !digest->is_string() || !is_lower_hex_digest(trim_space(digest->get_ref<const std::string&>())))
        return std::nullopt;
    auto bytes = integer_in(member(*value, "bytes"), 1, max_edition_bytes);
    if (!bytes || !url || !url->is_string())
        return std::nullopt;
    auto overseas = validate_overseas_asset_url(url->get_ref<const std::string&>());
    if (!overseas)
        return std::nullopt;
    CatalogEditionDisk edition;
    edition.language = key;
    edition.file_name = file_name->get<std::string>();
    // Stored trimmed, just as it was checked. Only lower-case hex gets this far, so the plain
    // string comparison with the sample's digest below is enough.
    edition.sha256 = std::string(trim_space(digest->get_ref<const std::string&>()));
    edition.bytes = *bytes;
    edition.urls.overseas = std::move(overseas);
    // The fallback is optional: a missing or non-string value leaves it empty and the edition is
    // still accepted.
    const Json* fallback = member(*value, "github_fallback_url");
    if (fallback && fallback->is_string())
        edition.urls.github_fallback = validate_overseas_asset_url(fallback->get_ref<const std::string&>());
    if (sample_digest && *sample_digest == edition.sha256)
        edition.bundled_sample_slug = std::string(sample_slug);
    return edition;
}

} // namespace

WhitepaperDigests builtin_whitepaper_digests(const LibraryState& state, const SampleLoader& loader)
{
    // A sample that cannot be loaded leaves its digest empty, and then no fetched edition for that
    // language is marked as bundled.
    WhitepaperDigests digests;
    if (auto zh = builtin_sample_digest(state, whitepaper_sample_zh, loader))
        digests.zh_cn = zh->second;
    if (auto en = builtin_sample_digest(state, whitepaper_sample_en, loader))
        digests.en = en->second;
    return digests;
}

CatalogWorkDisk builtin_whitepaper_work(const LibraryState& state, const SampleLoader& loader)
{
    CatalogWorkDisk work;
    work.work_slug = std::string(whitepaper_slug);
    work.work_id = "asset:velm-whitepaper";
    work.category = "official";
    work.judgment_count = 40;
    work.license = "CC-BY-4.0";
    work.bundled = true;
    work.title = {"TARSEL白皮书", "TARSEL Whitepaper"};
    work.author = {"林思远", "Lin Siyuan"};
    work.source_note = {"TARSEL 官方示范判断资产", "Official TARSEL Reference Judgment Asset"};
    work.summary = {"TARSEL 把人的选择、品味与判断沉淀为独立的开放文件（.velm），让 AI 在真正开工前先读懂你的标准与边界。",
                    "TARSEL turns human choices, taste, and judgment into standalone open files (.velm) so AI agents "
                    "read your standards and boundaries before acting."};
    // Any key other than "zh-CN" lands in the English slot at the end of this loop, so a third row
    // would overwrite the English edition.
    for (const auto& row : builtin_rows) {
        CatalogEditionDisk edition;
        edition.language = row.key;
        edition.bundled_sample_slug = std::string(row.sample);
        edition.file_name = row.file_name;
        // Size and digest are taken from the same loaded sample, so they describe the same bytes;
        // when it is missing, both fall back together.
        auto sample = builtin_sample_digest(state, row.sample, loader);
        edition.bytes = sample ? sample->first : row.bytes;
        edition.sha256 = sample ? sample->second : missing_sample_digest;
        // For the English row this ends in "2.2.0/velm-whitepaper-2.2.0.en.velm"; the fallback's
        // directory is "velm-whitepaper-2.2.0" instead of the bare version.
        edition.urls.overseas =
            whitepaper_download_prefix() + std::string(whitepaper_version) + "/" + row.file_name;
        edition.urls.github_fallback = code_host_release_prefix() + "velm-whitepaper-" +
                                       std::string(whitepaper_version) + "/" + row.file_name;
        (std::string_view(row.key) == "zh-CN" ? work.editions.zh_cn : work.editions.en) = std::move(edition);
    }
    return work;
}

CatalogDiskDocument builtin_catalog_document(const LibraryState& state, const SampleLoader& loader)
{
    return {std::string(catalog_schema), std::string(builtin_catalog_updated_at),
            {builtin_whitepaper_work(state, loader)}};
}

std::expected<CatalogDiskDocument, std::string>
parse_whitepaper_latest_document(std::span<const std::uint8_t> bytes, const CatalogWorkDisk& builtin_work,
                                 const WhitepaperDigests& builtin)
{
    const std::string invalid = "reader.library.catalog-invalid";
    // The size is checked before parsing, so an oversized input costs no parsing work.
    if (bytes.empty() || bytes.size() > max_catalog_bytes)
        return std::unexpected(invalid);
    auto root = file_io::parse_strict_json(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        file_io::DuplicateKeys::discard_object);
    if (!root || root->is_discarded() || !root->is_object())
        return std::unexpected(invalid);
    const Json* schema = member(*root, "schema");
    // The schema is judged before the other fields, so a document of another schema gets its own
    // reason code even if the rest would not fit either.
    if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != whitepaper_schema)
        return std::unexpected(std::string("reader.library.catalog-schema-unsupported"));
    const Json* slug = member(*root, "work_slug");
    const Json* editions = member(*root, "editions");
    if (!slug || !slug->is_string() || slug->get_ref<const std::string&>() != whitepaper_slug || !editions ||
        !editions->is_object())
        return std::unexpected(invalid);
    auto zh = parse_whitepaper_edition(member(*editions, "zh-CN"), "zh-CN", whitepaper_sample_zh, builtin.zh_cn);
    auto en = parse_whitepaper_edition(member(*editions, "en"), "en", whitepaper_sample_en, builtin.en);
    // One usable edition is enough; the document fails only when both are missing or malformed.
    if (!zh && !en)
        return std::unexpected(invalid);

    // A copy of the built-in work keeps title, author, license and the like, which are not read
    // from the document.
    CatalogWorkDisk work = builtin_work;
    // A count that is absent or outside 1 to 10'000 leaves the built-in one in place. The upper
    // bound also makes the narrowing cast lossless.
    if (auto count = integer_in(member(*root, "judgment_count"), 1, 10'000))
        work.judgment_count = static_cast<std::uint32_t>(*count);
    // Both slots are replaced, even by nothing: a language the document lacks does not fall back
    // to the built-in edition.
    work.editions.zh_cn = std::move(zh);
    work.editions.en = std::move(en);
    const Json* published = member(*root, "published_at");
    // This view points into the parsed root, so the text has to be cleaned before the root goes
    // away.
    std::optional<std::string_view> published_text;
    if (published && published->is_string())
        published_text = published->get_ref<const std::string&>();
    return CatalogDiskDocument{std::string(catalog_schema), clean_text(published_text, 64), {std::move(work)}};
}

WhitepaperFetch fetch_contract_a_whitepaper(const LibraryState& state, std::string_view tag,
                                            const SampleLoader& loader, std::optional<std::string>* answered_etag)
{
    // Each tag has its own ETag entry, such as one ending in "#en" and one in "#zh-CN". With a
    // shared entry, a sync for English could make the next one for Chinese get a 304 and stop
    // before looking at its own edition.
    std::string key = whitepaper_document_url() + "#" + std::string(tag);
    auto etag = tag == catalog_fetch_tag ? state.cache_etag(whitepaper_document_url()) : state.etag(key);
    auto answer = state.transport().get_conditional(whitepaper_document_url(), max_catalog_bytes, etag);
    if (std::holds_alternative<NotModified>(answer))
        return NotModified{};
    if (auto* refusal = std::get_if<Refusal>(&answer))
        return *refusal;
    auto& body = std::get<Body>(answer);
    auto document =
        parse_whitepaper_latest_document(body.bytes, builtin_whitepaper_work(state, loader),
                                         builtin_whitepaper_digests(state, loader));
    // A parse error becomes a Refusal, so callers handle network and content failures the same
    // way.
    if (!document)
        return Refusal{document.error()};
    // Reached only with a valid document. A malformed one leaves the old ETag and sync time alone,
    // so its own ETag is never sent back to get a 304 for content that was rejected.
    state.with_inner([&](LibraryInner& inner) {
        if (body.etag)
            inner.etags[key] = *body.etag;
        inner.last_sync[std::string(tag)] = std::chrono::steady_clock::now();
    });
    // Written only on success; on a refusal or a 304 the caller's value stays untouched.
    if (answered_etag)
        *answered_etag = body.etag;
    return std::move(*document);
}

} // namespace velm::library
