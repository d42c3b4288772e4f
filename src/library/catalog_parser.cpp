/*
 * Turns the bytes of a JSON catalog into records, keeping the good works and dropping the bad
 * ones. Control goes from the document to its works, on to their editions, and from there to the
 * URL checks of the asset policy. Two sets live through the loop, one of slugs and one of file
 * names, and keep both unique across the accepted works. A fault inside a work costs only that
 * work, whereas a bad size, root, schema or works array fails the document.
 */
#include "library/catalog_parser.h"

#include "file_io/strict_json.h"
#include "library/asset_url_policy.h"
#include "library/catalog_text.h"

namespace velm::library {

namespace {

using Json = nlohmann::json;

// The pointer leads into the object itself, so it is good only while that JSON value lives
// unchanged.
const Json* member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> string_member(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

// A JSON integer in [min, max]; floating-point numbers never count.
std::optional<std::uint64_t> integer_in(const Json* value, std::uint64_t min, std::uint64_t max)
{
    if (!value)
        return std::nullopt;
    std::uint64_t number = 0;
    // The JSON library parses non-negative integers as unsigned. The signed branch takes the other
    // integers and refuses negative ones, which the cast would otherwise turn into huge numbers.
    if (value->is_number_unsigned()) {
        number = value->get<std::uint64_t>();
    } else if (value->is_number_integer()) {
        auto signed_number = value->get<std::int64_t>();
        if (signed_number < 0)
            return std::nullopt;
        number = static_cast<std::uint64_t>(signed_number);
    } else {
        return std::nullopt;
    }
    if (number < min || number > max)
        return std::nullopt;
    return number;
}

// One URL member: nothing when absent, null or blank; a refusal when it is not
// a string or fails the check.
enum class UrlOutcome { none, ok, refused };

UrlOutcome read_url(const Json* value, std::optional<std::string> (*check)(std::string_view),
                    std::optional<std::string>& out)
{
    if (!value || value->is_null())
        return UrlOutcome::none;
    if (!value->is_string())
        return UrlOutcome::refused;
    const auto& text = value->get_ref<const std::string&>();
    auto trimmed = trim_space(text);
    if (trimmed.empty())
        return UrlOutcome::none;
    // A catalog must give its URLs exactly; white space around one is an error
    // here even though the URL check itself would trim it.
    if (trimmed.size() != text.size())
        return UrlOutcome::refused;
    out = check(text);
    return out ? UrlOutcome::ok : UrlOutcome::refused;
}

// The fallback also replaces text that is present but empty once cleaned.
std::string cleaned_or(const Json& object, const char* key, std::size_t max_chars, std::string fallback)
{
    auto text = clean_text(string_member(object, key), max_chars);
    return text.empty() ? std::move(fallback) : text;
}

// Returns nothing when the slug, the title or an edition is unusable, while the fields read after
// the editions fall back to defaults. One bad edition drops the whole work; an absent or null
// edition is skipped, as long as the other is there.
std::optional<CatalogWorkDisk> parse_work(const Json& entry, std::set<std::string>& used_file_names,
                                          const WhitepaperDigests& builtin)
{
    if (!entry.is_object())
        return std::nullopt;
    // The slug member is read only when workSlug is absent; a workSlug of the wrong type is
    // refused, not passed over.
    const Json* slug_value = member(entry, "workSlug");
    if (!slug_value)
        slug_value = member(entry, "slug");
    if (!slug_value || !slug_value->is_string())
        return std::nullopt;
    std::string slug(trim_space(slug_value->get_ref<const std::string&>()));
    if (!valid_library_slug(slug))
        return std::nullopt;

    CatalogWorkDisk work;
    work.work_slug = slug;
    work.title = parse_localized_text(member(entry, "title"), 200);
    if (work.title.empty())
        return std::nullopt;

    const Json* editions = member(entry, "editions");
    if (!editions || !editions->is_object())
        return std::nullopt;
    // File names are collected in a copy, so a work refused halfway does not block its names for
    // later works. The copy also stops the two editions of this work from sharing a name.
    std::set<std::string> working = used_file_names;
    for (const char* key : {"zh-CN", "en"}) {
        const Json* value = member(*editions, key);
        if (!value || value->is_null())
            continue;
        auto edition = parse_catalog_edition(slug, key, *value, working, builtin);
        if (!edition)
            return std::nullopt;
        (std::string_view(key) == "zh-CN" ? work.editions.zh_cn : work.editions.en) = std::move(*edition);
    }
    if (!work.editions.zh_cn && !work.editions.en)
        return std::nullopt;
    used_file_names = std::move(working);

    work.work_id = cleaned_or(entry, "workId", 120, "asset:" + slug);
    work.category = cleaned_or(entry, "category", 48, "official");
    work.license = cleaned_or(entry, "license", 48, "CC-BY-4.0");
    // A count out of range is not clamped: 10000 is kept, but 10001 becomes 0. The range also
    // makes the cast to 32 bits lossless.
    work.judgment_count = static_cast<std::uint32_t>(integer_in(member(entry, "judgmentCount"), 0, 10'000).value_or(0));
    // Only a real boolean is taken; otherwise the work counts as bundled when either edition has a
    // sample slug.
    const Json* bundled = member(entry, "bundled");
    if (bundled && bundled->is_boolean())
        work.bundled = bundled->get<bool>();
    else
        work.bundled = (work.editions.zh_cn && work.editions.zh_cn->bundled_sample_slug) ||
                       (work.editions.en && work.editions.en->bundled_sample_slug);
    work.author = parse_localized_text(member(entry, "author"), 120);
    work.source_note = parse_localized_text(member(entry, "sourceNote"), 200);
    work.summary = parse_localized_text(member(entry, "summary"), 800);
    return work;
}

} // namespace

// A plain string serves both languages. In an object each side is cleaned by itself and an empty
// side then borrows the other, so either both have text or neither has.
LocalizedText parse_localized_text(const Json* value, std::size_t max_chars)
{
    LocalizedText text;
    if (!value)
        return text;
    if (value->is_string()) {
        text.zh_cn = clean_text(value->get_ref<const std::string&>(), max_chars);
        text.en = text.zh_cn;
        return text;
    }
    if (!value->is_object())
        return text;
    const Json* zh = member(*value, "zh-CN");
    if (!zh)
        zh = member(*value, "zh");
    const Json* en = member(*value, "en");
    auto source = [](const Json* v) -> std::optional<std::string_view> {
        if (!v || !v->is_string())
            return std::nullopt;
        return std::string_view(v->get_ref<const std::string&>());
    };
    text.zh_cn = clean_text(source(zh), max_chars);
    text.en = clean_text(source(en), max_chars);
    if (text.zh_cn.empty())
        text.zh_cn = text.en;
    if (text.en.empty())
        text.en = text.zh_cn;
    return text;
}

// The language check comes after the file name is claimed, so a failed call can leave the name in
// the set. Pass a scratch copy, as parse_work does.
std::optional<CatalogEditionDisk> parse_catalog_edition(std::string_view work_slug, std::string_view key,
                                                        const Json& value, std::set<std::string>& used_file_names,
                                                        const WhitepaperDigests& builtin)
{
    if (!value.is_object())
        return std::nullopt;
    CatalogEditionDisk edition;
    auto file_name = string_member(value, "fileName");
    if (!file_name || !valid_library_file_name(*file_name))
        return std::nullopt;
    edition.file_name.assign(*file_name);
    // White space around the digest is accepted but not stored, so later comparisons see the bare
    // hex text.
    auto digest = string_member(value, "sha256");
    if (!digest || !is_lower_hex_digest(trim_space(*digest)))
        return std::nullopt;
    edition.sha256.assign(trim_space(*digest));
    auto bytes = integer_in(member(value, "bytes"), 1, max_edition_bytes);
    if (!bytes)
        return std::nullopt;
    edition.bytes = *bytes;

    const Json* sample = member(value, "bundledSampleSlug");
    if (sample && !sample->is_null()) {
        if (!sample->is_string())
            return std::nullopt;
        std::string slug(trim_space(sample->get_ref<const std::string&>()));
        // A blank slug counts as absent, so the digest match below can still supply one.
        if (!slug.empty()) {
            if (!valid_library_slug(slug))
                return std::nullopt;
            edition.bundled_sample_slug = std::move(slug);
        }
    }
    // An edition of the whitepaper work can do without a slug: when its digest equals the built-in
    // one for the same language, it is tied to that sample. A slug given by the catalog takes
    // precedence.
    if (!edition.bundled_sample_slug && work_slug == whitepaper_slug) {
        if (key == "zh-CN" && builtin.zh_cn && *builtin.zh_cn == edition.sha256)
            edition.bundled_sample_slug = std::string(whitepaper_sample_zh);
        else if (key == "en" && builtin.en && *builtin.en == edition.sha256)
            edition.bundled_sample_slug = std::string(whitepaper_sample_en);
    }

    const Json* urls = member(value, "urls");
    if (urls && !urls->is_null()) {
        if (!urls->is_object())
            return std::nullopt;
        if (read_url(member(*urls, "domestic"), validate_domestic_asset_url, edition.urls.domestic) ==
            UrlOutcome::refused)
            return std::nullopt;
        if (read_url(member(*urls, "overseas"), validate_overseas_asset_url, edition.urls.overseas) ==
            UrlOutcome::refused)
            return std::nullopt;
        // The fallback goes through the overseas check, because that prefix list holds the code
        // host's release folder. The second key is read only when the first is absent.
        const Json* fallback = member(*urls, "githubFallback");
        if (!fallback)
            fallback = member(*urls, "github_fallback_url");
        if (read_url(fallback, validate_overseas_asset_url, edition.urls.github_fallback) == UrlOutcome::refused)
            return std::nullopt;
    }
    // There must be some way to get the file: a bundled sample or at least one accepted URL.
    if (!edition.bundled_sample_slug && !edition.urls.domestic && !edition.urls.overseas &&
        !edition.urls.github_fallback)
        return std::nullopt;
    if (!used_file_names.insert(edition.file_name).second)
        return std::nullopt;

    edition.language = std::string(key);
    // A language that is given must normalise to the key the edition stands under, so an en
    // edition cannot sit under zh-CN. A missing or non-string language is let through, as the key
    // already decides.
    if (auto language = string_member(value, "language")) {
        auto normalized = normalize_edition_lang(*language);
        if (!normalized || *normalized != key)
            return std::nullopt;
    }
    return edition;
}

std::expected<CatalogDiskDocument, std::string> parse_catalog_document(std::span<const std::uint8_t> bytes,
                                                                        const WhitepaperDigests& builtin,
                                                                        std::size_t limit)
{
    const std::string invalid = "reader.library.catalog-invalid";
    // The size is tested before parsing, so an oversized document costs no parse.
    if (bytes.empty() || bytes.size() > limit)
        return std::unexpected(invalid);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A repeated key spoils only the object that holds it: a work that names a
    // member twice is dropped like any other malformed work.
    auto root = file_io::parse_strict_json(text, file_io::DuplicateKeys::discard_object);
    if (!root || root->is_discarded() || !root->is_object())
        return std::unexpected(invalid);
    auto schema = string_member(*root, "schema");
    if (!schema || *schema != catalog_schema)
        return std::unexpected(std::string("reader.library.catalog-schema-unsupported"));
    const Json* works = member(*root, "works");
    if (!works || !works->is_array())
        return std::unexpected(invalid);

    CatalogDiskDocument document;
    document.schema = std::string(catalog_schema);
    std::set<std::string> slugs;
    std::set<std::string> used_file_names;
    for (const auto& entry : *works) {
        // The cap counts accepted works, so malformed entries do not use it up; once it is
        // reached, the remaining entries are not read.
        if (document.works.size() >= max_catalog_works)
            break;
        auto work = parse_work(entry, used_file_names, builtin);
        // The first work with a given slug wins, and a later one is skipped.
        if (!work || !slugs.insert(work->work_slug).second)
            continue;
        document.works.push_back(std::move(*work));
    }
    // A catalog without one usable work is an error, so a successful result has at least one.
    if (document.works.empty())
        return std::unexpected(invalid);
    document.updated_at = clean_text(string_member(*root, "updatedAt"), 64);
    return document;
}

} // namespace velm::library
