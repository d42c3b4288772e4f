/*
 * Checks how a whitepaper catalog document becomes a work with editions, and how fetching it
 * updates the library state. The parser tests take a valid JSON document, change a part of it, and
 * look at the error code or at the parsed work. The fetch test swaps the network for a fake HTTP
 * client, then reads back the ETag, the sync record and the headers that were sent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "library/asset_url_policy.h"
#include "library/catalog_fixtures.h"
#include "library/whitepaper.h"
#include "platform/http/fake_client.h"

namespace velm::library {
namespace {

using nlohmann::json;

// Builds an edition that passes the parser's checks, so a test can spoil a single field and know
// that this field caused the result.
json edition(const std::string& file_name)
{
    return {{"file_name", file_name},
            {"sha256", test::digest_of('a')},
            {"bytes", 100},
            {"url", "https://dl.velm-reader.app/whitepaper/2.3.0/" + file_name}};
}

// Two valid editions and no judgment_count, title or fallback link: a test that needs one of these
// adds it or checks what the parser puts in its place.
json latest()
{
    return {{"schema", "velm.dl.whitepaper.latest/1"},
            {"work_slug", "velm-whitepaper"},
            {"editions", {{"zh-CN", edition("wp.zh-CN.velm")}, {"en", edition("wp.en.velm")}}}};
}

class WhitepaperDocument : public ::testing::Test {
protected:
    std::expected<CatalogDiskDocument, std::string> parse(const json& value)
    {
        return parse_whitepaper_latest_document(test::json_bytes(value), builtin_whitepaper_work(state, {}), {});
    }

    LibraryState state{std::make_shared<GuardedInner>(),
                       std::make_shared<HttpLibraryTransport>(std::make_shared<http::FakeClient>())};
};

TEST_F(WhitepaperDocument, RefusalsOfTheDocument)
{
    // The two schema cases share a code of their own, apart from structural faults. The case with
    // a foreign URL also erases "en": one bad edition alone does not refuse a document, so no
    // usable edition may be left.
    const std::pair<std::function<void(json&)>, std::string> cases[] = {
        {[](json& d) { d["schema"] = "velm.dl.whitepaper.latest/2"; }, "reader.library.catalog-schema-unsupported"},
        {[](json& d) { d.erase("schema"); }, "reader.library.catalog-schema-unsupported"},
        {[](json& d) { d["work_slug"] = "other"; }, "reader.library.catalog-invalid"},
        {[](json& d) { d["editions"] = json::array(); }, "reader.library.catalog-invalid"},
        {[](json& d) { d["editions"]["zh-CN"]["url"] = "https://example.com/a.velm"; d["editions"].erase("en"); },
         "reader.library.catalog-invalid"},
        {[](json& d) { d = json::array(); }, "reader.library.catalog-invalid"},
    };
    for (const auto& [mutate, code] : cases) {
        auto doc = latest();
        mutate(doc);
        auto parsed = parse(doc);
        // Reading error() from a successful result is undefined, so this assertion has to stop the
        // test first.
        ASSERT_FALSE(parsed) << doc;
        EXPECT_EQ(parsed.error(), code) << doc;
    }
    EXPECT_EQ(parse_whitepaper_latest_document({}, builtin_whitepaper_work(state, {}), {}).error(),
              "reader.library.catalog-invalid");
}

TEST_F(WhitepaperDocument, JudgmentCountFallbackAndEditions)
{
    // Whole numbers up to 10,000 are kept, while 0 and 10,001 fall back to 40. So does 7.0,
    // because a JSON float does not count as an integer even when its value is whole.
    const std::pair<json, std::uint32_t> counts[] = {{0, 40}, {10'000, 10'000}, {10'001, 40}, {7.0, 40}, {12, 12}};
    for (const auto& [value, expected] : counts) {
        auto doc = latest();
        doc["judgment_count"] = value;
        EXPECT_EQ(parse(doc)->works[0].judgment_count, expected) << value;
    }

    auto doc = latest();
    doc["editions"]["en"]["github_fallback_url"] = "https://example.com/a.velm";
    doc["editions"]["zh-CN"]["github_fallback_url"] =
        "https://github.com/tarsel/velm-assets/releases/download/velm-whitepaper-2.3.0/wp.zh-CN.velm";
    // Spaces around the digest are trimmed before it is checked and stored.
    doc["editions"]["zh-CN"]["sha256"] = "  " + test::digest_of('b') + "  ";
    auto parsed = parse(doc);
    ASSERT_TRUE(parsed);
    const auto& work = parsed->works[0];
    // A fallback link on another host is dropped by itself; the edition and its main URL survive.
    EXPECT_FALSE(work.editions.en->urls.github_fallback);
    EXPECT_TRUE(work.editions.en->urls.overseas);
    EXPECT_TRUE(work.editions.zh_cn->urls.github_fallback);
    EXPECT_EQ(work.editions.zh_cn->sha256, test::digest_of('b'));
    // The document's plain "url" fills the overseas slot, and nothing here supplies a domestic
    // one.
    EXPECT_FALSE(work.editions.zh_cn->urls.domestic);
    EXPECT_EQ(work.title.en, "TARSEL Whitepaper");

    // A language that fails its checks has no edition; the built-in one does
    // not stand in for it.
    doc["editions"]["zh-CN"]["bytes"] = 0;
    parsed = parse(doc);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->works[0].editions.zh_cn);
    EXPECT_TRUE(parsed->works[0].editions.en);
}

TEST_F(WhitepaperDocument, EachTagKeepsItsOwnEtag)
{
    auto client = std::make_shared<http::FakeClient>();
    LibraryState shared{std::make_shared<GuardedInner>(), std::make_shared<HttpLibraryTransport>(client)};
    client->answer(whitepaper_document_url(), 200, latest().dump(), {{"etag", "\"w\""}});
    ASSERT_TRUE(std::holds_alternative<CatalogDiskDocument>(fetch_contract_a_whitepaper(shared, "catalog", {})));
    // ETags are stored under the document URL plus "#" and the tag, so two tags that fetch the
    // same URL do not share one.
    EXPECT_EQ(shared.etag(whitepaper_document_url() + "#catalog"), "\"w\"");
    EXPECT_FALSE(shared.etag(whitepaper_document_url() + "#en"));
    EXPECT_TRUE(shared.with_inner([](LibraryInner& inner) { return inner.last_sync.contains("catalog"); }));
    // The result does not matter here; the test looks at the request this call sends.
    fetch_contract_a_whitepaper(shared, "en", {});
    auto requests = client->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.size(), 2u); // no If-None-Match for a tag without an ETag
}

} // namespace
} // namespace velm::library
