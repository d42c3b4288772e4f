/*
 * Checks the rules by which catalogue bytes become a document, and how that document is written
 * back to disk and to the public JSON. Tests take a valid document from the fixtures, change one
 * thing and parse it, so the outcome can be tied to that change. Two kinds of outcome matter: an
 * error for the whole document, or a document from which the offending work is missing. A document
 * left with no work at all is an error too, so tests of a dropped work keep a valid one beside it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "library/catalog_parser.h"
#include "library/catalog_text.h"
#include "library/catalog_fixtures.h"

namespace velm::library {
namespace {

using nlohmann::json;
using test::bytes_of;
using test::document_json;
using test::edition_json;
using test::work_json;

// Goes through serialised bytes, so the parser's own reading of JSON is part of what is tested.
// Without digests for the built-in whitepaper, no edition is recognised by its digest.
std::expected<CatalogDiskDocument, std::string> parse(const json& value, const WhitepaperDigests& builtin = {})
{
    return parse_catalog_document(test::json_bytes(value), builtin);
}

TEST(CleanText, TrimsRemovesControlsAndCountsCharacters)
{
    EXPECT_EQ(clean_text(std::nullopt, 10), "");
    // The tab and U+0085 are removed without leaving a space, and the ideographic space U+3000 is
    // trimmed like an ordinary one.
    EXPECT_EQ(clean_text("  a\tb\u0085c \u3000", 10), "abc");
    EXPECT_EQ(clean_text("\u00a0x\u007fy", 10), "xy");
    // Three-byte characters are counted once each.
    EXPECT_EQ(clean_text("判断资产文件", 4), "判断资产");
    // The limit cuts the text; it does not refuse it.
    EXPECT_EQ(clean_text(std::string(300, 'x'), 200).size(), 200u);
}

// Surrounding spaces are trimmed, but letter case is matched against a fixed list: "EN" and
// "en-US" pass while "En" and "en-us" do not.
TEST(EditionLanguage, ExactSpellingsOnly)
{
    for (const char* zh : {"zh", "zh-CN", "zh-cn", " zh-CN "})
        EXPECT_EQ(normalize_edition_lang(zh), "zh-CN") << zh;
    for (const char* en : {"en", "EN", "en-US", "en-GB"})
        EXPECT_EQ(normalize_edition_lang(en), "en") << en;
    for (const char* other : {"fr", "ZH-CN", "En", "en-us", "zh-TW", ""})
        EXPECT_EQ(normalize_edition_lang(other).error(), "reader.library.edition-invalid") << other;
}

TEST(LibraryFileName, Rules)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // The limit is 120 characters with the extension: 115 + 5 fits and 116 + 5 does not. Unlike a
    // language, a name with spaces around it is refused, not trimmed.
    const Case cases[] = {
        {"a.velm", true},
        {std::string(115, 'a') + ".velm", true},
        {std::string(116, 'a') + ".velm", false},
        {".velm", false},
        {".a.velm", false},
        {"a..b.velm", false},
        {"a/b.velm", false},
        {"a\\b.velm", false},
        {"a.VELM", false},
        {"a b.velm", false},
        {" a.velm", false},
        {"a.velm ", false},
        {"Work_1-x.zh-CN.velm", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_library_file_name(c.name), c.valid) << c.name;
}

TEST(CatalogDocument, RefusalsOfTheWholeDocument)
{
    EXPECT_EQ(parse_catalog_document({}).error(), "reader.library.catalog-invalid");
    EXPECT_EQ(parse_catalog_document(bytes_of("[1]")).error(), "reader.library.catalog-invalid");
    EXPECT_EQ(parse_catalog_document(bytes_of("{\"schema\":")).error(), "reader.library.catalog-invalid");
    // The document itself is complete and valid; the extra text after it is what makes the parse
    // fail.
    auto trailing = document_json(json::array({work_json("a")})).dump() + " x";
    EXPECT_EQ(parse_catalog_document(bytes_of(trailing)).error(), "reader.library.catalog-invalid");

    auto works = json::array({work_json("a")});
    // The null value stands for a missing schema and is turned into an erased key below. Missing,
    // wrongly typed and nearly right schemas share one error, distinct from the one for malformed
    // documents.
    for (json schema : {json("velm.library.catalog/2.0.1"), json("VELM.library.catalog/2.0.0"), json(2), json()}) {
        auto doc = document_json(works);
        if (schema.is_null())
            doc.erase("schema");
        else
            doc["schema"] = schema;
        EXPECT_EQ(parse(doc).error(), "reader.library.catalog-schema-unsupported") << schema;
    }
    auto as_object = document_json(works);
    as_object["works"] = json::object({{"a", work_json("a")}});
    EXPECT_EQ(parse(as_object).error(), "reader.library.catalog-invalid");
    // The single work is dropped for its slug, and a document with no work left is refused as a
    // whole.
    EXPECT_EQ(parse(document_json(json::array({json{{"workSlug", "Bad"}}}))).error(), "reader.library.catalog-invalid");
}

// The longest prefix lacks just the closing brace. The error is the one for malformed documents
// throughout, so the schema is not judged before the JSON has been read to its end.
TEST(CatalogDocument, EveryTruncationIsRefused)
{
    auto text = document_json(json::array({work_json("a"), work_json("b")})).dump();
    // Shows that the full text parses, so the refusals below come from the cut.
    ASSERT_TRUE(parse_catalog_document(bytes_of(text)));
    for (std::size_t length = 0; length < text.size(); ++length) {
        auto parsed = parse_catalog_document(bytes_of(text.substr(0, length)));
        ASSERT_FALSE(parsed) << length;
        EXPECT_EQ(parsed.error(), "reader.library.catalog-invalid") << length;
    }
}

TEST(CatalogDocument, SizeLimitIsExact)
{
    auto doc = document_json(json::array({work_json("a")}));
    auto text = doc.dump();
    // Pad with white space inside the document up to the limit.
    auto padded = text.substr(0, text.size() - 1) + std::string(max_catalog_bytes - text.size(), ' ') + "}";
    // The sum is (text.size() - 1) characters, (max_catalog_bytes - text.size()) spaces and one
    // brace, which makes the limit exactly.
    ASSERT_EQ(padded.size(), max_catalog_bytes);
    EXPECT_TRUE(parse_catalog_document(bytes_of(padded)));
    // A trailing space is harmless in JSON, so the size alone causes this refusal.
    EXPECT_EQ(parse_catalog_document(bytes_of(padded + " ")).error(), "reader.library.catalog-invalid");
}

TEST(CatalogDocument, AtMost64WorksAreExamined)
{
    json works = json::array();
    for (int i = 0; i < 70; ++i)
        works.push_back(work_json("w" + std::to_string(i)));
    auto parsed = parse(document_json(works));
    ASSERT_TRUE(parsed);
    // Works are taken from the front: of w0 to w69 the last one kept is w63, and the surplus does
    // not make the document invalid.
    ASSERT_EQ(parsed->works.size(), 64u);
    EXPECT_EQ(parsed->works.back().work_slug, "w63");

    json late = json::array();
    for (int i = 0; i < 64; ++i)
        late.push_back(json{{"workSlug", "-bad"}});
    late.push_back(work_json("last"));
    parsed = parse(document_json(late));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->works.size(), 1u);
    EXPECT_EQ(parsed->works[0].work_slug, "last");
}

// Each case mutates one valid work; `kept` says whether it survives.
struct WorkCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    // Gets the work by reference and may replace it entirely, as the row that turns it into an
    // array does.
    std::function<void(json&)> mutate;
    bool kept;
};

class WorkRules : public ::testing::TestWithParam<WorkCase> {};

TEST_P(WorkRules, Verdict)
{
    auto work = work_json("work");
    GetParam().mutate(work);
    // The second work is untouched, so the document still parses when the first is dropped, and
    // the number of works left gives the verdict.
    auto parsed = parse(document_json(json::array({work, work_json("other")})));
    ASSERT_TRUE(parsed) << parsed.error();
    bool kept = parsed->works.size() == 2;
    EXPECT_EQ(kept, GetParam().kept);
}

// One bad edition costs the whole work, even when the other edition is valid; a null edition
// counts as absent and does no harm. The old key "slug" is read when "workSlug" is missing, but
// not when it is present with the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkRules,
    ::testing::Values(
        WorkCase{"upper_slug", [](json& w) { w["workSlug"] = "Work"; }, false},
        WorkCase{"hyphen_first", [](json& w) { w["workSlug"] = "-work"; }, false},
        WorkCase{"slug_81", [](json& w) { w["workSlug"] = std::string(81, 'a'); }, false},
        WorkCase{"slug_80", [](json& w) { w["workSlug"] = std::string(80, 'a'); }, true},
        WorkCase{"slug_spaces", [](json& w) { w["workSlug"] = "  work  "; }, true},
        WorkCase{"slug_fallback", [](json& w) { w.erase("workSlug"); w["slug"] = "work"; }, true},
        WorkCase{"number_slug_no_fallback", [](json& w) { w["workSlug"] = 5; w["slug"] = "work"; }, false},
        WorkCase{"not_object", [](json& w) { w = json::array(); }, false},
        WorkCase{"blank_title", [](json& w) { w["title"] = "   "; }, false},
        WorkCase{"no_editions", [](json& w) { w["editions"] = json::object(); }, false},
        WorkCase{"null_edition", [](json& w) { w["editions"]["en"] = nullptr; }, true},
        WorkCase{"bad_en_url", [](json& w) { w["editions"]["en"]["urls"]["overseas"] = "https://example.com/a.velm"; }, false},
        WorkCase{"url_not_string", [](json& w) { w["editions"]["en"]["urls"]["domestic"] = 1; }, false},
        WorkCase{"blank_url_is_none", [](json& w) { w["editions"]["en"]["urls"]["domestic"] = "  "; }, true},
        WorkCase{"url_with_spaces", [](json& w) { w["editions"]["en"]["urls"]["overseas"] = " " + test::overseas_prefix + "work.en.velm"; }, false},
        WorkCase{"no_urls_no_sample", [](json& w) { w["editions"]["en"].erase("urls"); }, false},
        WorkCase{"urls_not_object", [](json& w) { w["editions"]["en"]["urls"] = "x"; }, false},
        WorkCase{"bytes_0", [](json& w) { w["editions"]["en"]["bytes"] = 0; }, false},
        WorkCase{"bytes_max", [](json& w) { w["editions"]["en"]["bytes"] = 16'777'216; }, true},
        WorkCase{"bytes_over", [](json& w) { w["editions"]["en"]["bytes"] = 16'777'217; }, false},
        WorkCase{"bytes_fraction", [](json& w) { w["editions"]["en"]["bytes"] = 10.5; }, false},
        WorkCase{"upper_digest", [](json& w) { w["editions"]["en"]["sha256"] = std::string(64, 'A'); }, false},
        WorkCase{"short_digest", [](json& w) { w["editions"]["en"]["sha256"] = std::string(63, 'a'); }, false},
        WorkCase{"file_name_untrimmed", [](json& w) { w["editions"]["en"]["fileName"] = " work.en.velm"; }, false},
        WorkCase{"same_file_both_editions", [](json& w) { w["editions"]["en"]["fileName"] = "work.zh.velm"; }, false},
        WorkCase{"language_zh_under_zh", [](json& w) { w["editions"]["zh-CN"]["language"] = "zh"; }, true},
        WorkCase{"language_en_under_zh", [](json& w) { w["editions"]["zh-CN"]["language"] = "en-US"; }, false},
        WorkCase{"language_unknown", [](json& w) { w["editions"]["en"]["language"] = "fr"; }, false},
        WorkCase{"sample_slug_invalid", [](json& w) { w["editions"]["en"]["bundledSampleSlug"] = "Bad"; }, false},
        WorkCase{"sample_slug_number", [](json& w) { w["editions"]["en"]["bundledSampleSlug"] = 3; }, false},
        WorkCase{"sample_slug_without_urls",
                 [](json& w) {
                     // Naming a sample makes up for the missing URLs; the row without URLs and
                     // without a sample is dropped.
                     w["editions"]["en"].erase("urls");
                     w["editions"]["en"]["bundledSampleSlug"] = "some-sample";
                 },
                 true}),
    [](const auto& row) { return std::string(row.param.name); });

// Faulty optional fields fall back to a default and leave the work in place, in contrast to the
// rules in the table above.
TEST(CatalogDocument, DefaultsAndCleaning)
{
    auto work = work_json("work");
    work["title"] = {{"zh", "中文标题"}};
    // The number under "zh-CN" hides the text under "zh", so no Chinese author remains and the
    // English one fills both languages.
    work["author"] = {{"zh-CN", 7}, {"zh", "忽略"}, {"en", "Author"}};
    // A plain string serves both languages and is cut to 800 characters.
    work["summary"] = std::string(900, 's');
    work["bundled"] = "yes";
    work["judgmentCount"] = 10'001;
    // The digest is trimmed before it is checked, which file names and URLs are not.
    work["editions"]["en"]["sha256"] = "  " + test::digest_of('b') + " ";
    // A blank sample slug means none, whereas an ill-formed one would drop the work.
    work["editions"]["en"]["bundledSampleSlug"] = "  ";
    auto parsed = parse(document_json(json::array({work})));
    ASSERT_TRUE(parsed);
    const auto& w = parsed->works[0];
    EXPECT_EQ(w.work_id, "asset:work");
    EXPECT_EQ(w.category, "official");
    EXPECT_EQ(w.license, "CC-BY-4.0");
    EXPECT_EQ(w.title, (LocalizedText{"中文标题", "中文标题"}));
    EXPECT_EQ(w.author, (LocalizedText{"Author", "Author"}));
    EXPECT_EQ(w.summary.en.size(), 800u);
    EXPECT_FALSE(w.bundled);
    EXPECT_EQ(w.judgment_count, 0u);
    EXPECT_EQ(w.editions.en->sha256, test::digest_of('b'));
    EXPECT_FALSE(w.editions.en->bundled_sample_slug);
    EXPECT_EQ(w.editions.en->language, "en");
    EXPECT_EQ(parsed->updated_at, "2026-12-01T00:00:00Z");
}

TEST(CatalogDocument, JudgmentCountRange)
{
    // The upper bound is included. A value outside the range, a fraction or a string gives 0 and
    // does not drop the work.
    const std::pair<json, std::uint32_t> cases[] = {{10'000, 10'000}, {0, 0}, {10'001, 0}, {-1, 0}, {2.5, 0},
                                                    {"5", 0}};
    for (const auto& [value, expected] : cases) {
        auto work = work_json("work");
        work["judgmentCount"] = value;
        auto parsed = parse(document_json(json::array({work})));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->works[0].judgment_count, expected) << value;
    }
}

// The second work is dropped for repeating a slug, yet its file names stay taken. The third reuses
// second.zh.velm and is therefore dropped as well, which leaves the first and the fourth.
TEST(CatalogDocument, FirstSlugWinsAndDroppedWorksStillHoldTheirFileNames)
{
    auto first = work_json("same");
    auto second = work_json("same");
    second["editions"]["zh-CN"]["fileName"] = "second.zh.velm";
    second["editions"]["en"]["fileName"] = "second.en.velm";
    second["title"] = "Second";
    auto third = work_json("third");
    third["editions"]["zh-CN"]["fileName"] = "second.zh.velm";
    auto fourth = work_json("fourth");
    auto parsed = parse(document_json(json::array({first, second, third, fourth})));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->works.size(), 2u);
    EXPECT_EQ(parsed->works[0].title.en, "Title same");
    EXPECT_EQ(parsed->works[1].work_slug, "fourth");
}

TEST(CatalogDocument, WhitepaperEditionsAreRecognisedByTheBuiltInDigest)
{
    auto work = work_json("velm-whitepaper");
    // Neither edition has a URL or names a sample, so the work can survive only if its digests are
    // recognised.
    work["editions"]["zh-CN"] = {{"fileName", "wp.zh.velm"}, {"bytes", 10}, {"sha256", test::digest_of('c')}};
    work["editions"]["en"] = {{"fileName", "wp.en.velm"}, {"bytes", 10}, {"sha256", test::digest_of('d')}};
    // The Chinese digest comes first, then the English one.
    WhitepaperDigests builtin{test::digest_of('c'), test::digest_of('d')};
    auto parsed = parse(document_json(json::array({work})), builtin);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->works[0].editions.zh_cn->bundled_sample_slug, "velm-whitepaper");
    EXPECT_EQ(parsed->works[0].editions.en->bundled_sample_slug, "velm-whitepaper-en");
    // The input has no such flag; it follows from the editions being built-in samples.
    EXPECT_TRUE(parsed->works[0].bundled);

    // The digests swapped: neither edition is a built-in sample, and with no
    // URL neither edition stands, so the work goes.
    WhitepaperDigests swapped{test::digest_of('d'), test::digest_of('c')};
    EXPECT_EQ(parse(document_json(json::array({work})), swapped).error(), "reader.library.catalog-invalid");
    // Another work with the same editions is not matched.
    work["workSlug"] = "other";
    EXPECT_FALSE(parse(document_json(json::array({work})), builtin));
}

TEST(CatalogDiskJson, DeclaredOrderAndRoundTrip)
{
    auto work = work_json("work");
    work["editions"]["en"]["urls"]["githubFallback"] =
        "https://github.com/tarsel/velm-assets/releases/download/v1/work.en.velm";
    work["editions"]["zh-CN"]["bundledSampleSlug"] = "work-sample";
    auto parsed = parse(document_json(json::array({work})));
    ASSERT_TRUE(parsed);
    auto text = to_disk_json(*parsed);
    // Compared as text because the order of keys is part of the check, and nlohmann::json would
    // sort them on parsing. The flag "bundled" is true here although the input did not set it: the
    // Chinese edition names a sample.
    EXPECT_TRUE(text.starts_with(R"({"schema":"velm.library.catalog/2.0.0","updatedAt":"2026-12-01T00:00:00Z","works":[{"workSlug":"work","workId":"asset:work","category":"official","judgmentCount":0,"license":"CC-BY-4.0","bundled":true,"title":{"zh-CN":)"))
        << text;
    EXPECT_NE(text.find(R"("editions":{"zh-CN":{"language":"zh-CN","bundledSampleSlug":"work-sample","fileName":"work.zh.velm","bytes":1024,"sha256":")"),
              std::string::npos)
        << text;
    // The edition has no domestic URL, and the key is left out altogether, not written as null.
    EXPECT_NE(text.find(R"("urls":{"overseas":"https://library.velm-reader.app/downloads/library/v1/work.en.velm","githubFallback":)"),
              std::string::npos)
        << text;
    auto again = parse_catalog_document(bytes_of(text));
    ASSERT_TRUE(again);
    // Reading the written text gives an equal document, so defaults and derived values survive
    // being stored.
    EXPECT_EQ(*again, *parsed);
}

TEST(PublicCatalog, FlagsAndNoUrls)
{
    // One URL is set on purpose, so that its absence from the public JSON below means it was
    // withheld and not merely empty.
    CatalogEditionDisk edition{"en", "s", "a.velm", 5, test::digest_of('a'), {std::nullopt, "https://x", std::nullopt}};
    LibraryPublicCatalog catalog{"velm.library.catalog/2.0.0", "", "cache", {}};
    LibraryPublicWork work;
    work.work_slug = "w";
    // The two flags are built-in and downloaded, in that order; they differ here so that swapping
    // them would be noticed.
    work.editions.en = edition.to_public(true, false);
    catalog.works.push_back(work);
    auto value = to_public_json(catalog);
    const auto& en = value["works"][0]["editions"]["en"];
    EXPECT_EQ(en["builtIn"], true);
    EXPECT_EQ(en["downloaded"], false);
    EXPECT_EQ(en["bundledSampleSlug"], "s");
    EXPECT_FALSE(en.contains("urls"));
    // An edition that is not there is omitted, so readers can test for the key.
    EXPECT_FALSE(value["works"][0]["editions"].contains("zh-CN"));
    EXPECT_EQ(value["source"], "cache");
}

} // namespace
} // namespace velm::library
