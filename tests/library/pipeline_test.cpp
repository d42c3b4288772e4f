#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "library/asset_url_policy.h"
#include "library/catalog_pipeline.h"
#include "library/edition_store.h"
#include "library/library_commands.h"
#include "library/whitepaper.h"
#include "library/catalog_fixtures.h"
#include "library/library_fixture.h"
#include "platform/http/fake_client.h"
#include "support/temp_dir.h"

namespace velm::library {
namespace {

using nlohmann::json;
using test::document_json;
using test::work_json;

class Pipeline : public test::LibraryFixture {
protected:
    LibraryPublicCatalog fetch(std::string_view region = "overseas") { return fetch_catalog(state, region, loader()); }

    std::vector<std::string> slugs(const LibraryPublicCatalog& catalog)
    {
        std::vector<std::string> out;
        for (const auto& work : catalog.works)
            out.push_back(work.work_slug);
        return out;
    }

    json whitepaper_document(const std::string& digest_zh)
    {
        return {{"schema", "velm.dl.whitepaper.latest/1"},
                {"work_slug", "velm-whitepaper"},
                {"published_at", "2026-12-10"},
                {"judgment_count", 41},
                {"editions",
                 {{"zh-CN",
                   {{"file_name", "velm-whitepaper-2.3.0.zh-CN.velm"},
                    {"sha256", digest_zh},
                    {"bytes", 100},
                    {"url", "https://dl.velm-reader.app/whitepaper/2.3.0/velm-whitepaper-2.3.0.zh-CN.velm"}}}}}};
    }
};

TEST_F(Pipeline, NoNetworkNoCacheGivesTheBuiltInCatalog)
{
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "builtin");
    ASSERT_EQ(slugs(catalog), std::vector<std::string>{"velm-whitepaper"});
    EXPECT_EQ(catalog.updated_at, "2026-12-09T00:00:00Z");
    const auto& zh = *catalog.works[0].editions.zh_cn;
    EXPECT_TRUE(zh.built_in);
    EXPECT_FALSE(zh.downloaded);
    EXPECT_EQ(zh.sha256, test::digest_text(samples["velm-whitepaper"]));
    // Whitepaper document first, then the overseas and domestic catalogs.
    EXPECT_EQ(client->requested_urls(),
              (std::vector<std::string>{whitepaper_document_url(), overseas_catalog_url(), domestic_catalog_url()}));
    EXPECT_FALSE(std::filesystem::exists(folder / "catalog-cache-v2.json"));
}

TEST_F(Pipeline, DomesticRegionAsksTheDomesticCatalogFirst)
{
    fetch("domestic");
    EXPECT_EQ(client->requested_urls(),
              (std::vector<std::string>{whitepaper_document_url(), domestic_catalog_url(), overseas_catalog_url()}));
}

TEST_F(Pipeline, NoNetworkWithCacheGivesTheCachedWorksAfterTheWhitepaper)
{
    write_cache(document_json(json::array({work_json("first"), work_json("second")})));
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "cache");
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "first", "second"}));
}

TEST_F(Pipeline, TheWhitepaperDocumentAloneMakesARemoteCatalogAndIsCached)
{
    client->answer(whitepaper_document_url(), 200, whitepaper_document(test::digest_of('e')).dump(),
                   {{"etag", "\"wp1\""}});
    client->answer(whitepaper_document_url(), 304);
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    ASSERT_EQ(slugs(catalog), std::vector<std::string>{"velm-whitepaper"});
    EXPECT_EQ(catalog.works[0].judgment_count, 41u);
    EXPECT_EQ(catalog.updated_at, "2026-12-10");
    EXPECT_FALSE(catalog.works[0].editions.en);
    EXPECT_FALSE(catalog.works[0].editions.zh_cn->built_in);
    EXPECT_EQ(client->requested_urls(), std::vector<std::string>{whitepaper_document_url()});

    // The cache file holds the document in its disk form, private to the user.
    auto cached = read_cached_catalog(folder);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->works[0].editions.zh_cn->file_name, "velm-whitepaper-2.3.0.zh-CN.velm");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "catalog-cache-v2.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next fetch is conditional; a 304 serves the cache as remote and
    // rewrites the cache file.
    client->clear_requests();
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    write_cache(document_json(json::array({work_json("kept")})));
    catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "kept"}));
    auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().headers.back(), (std::pair<std::string, std::string>{"If-None-Match", "\"wp1\""}));
    auto rewritten = velm::test::read_file(folder / "catalog-cache-v2.json");
    EXPECT_TRUE(rewritten.starts_with(R"({"schema":"velm.library.catalog/2.0.0","updatedAt":)")) << rewritten;
    EXPECT_NE(rewritten.find("velm-whitepaper"), std::string::npos);
}

TEST_F(Pipeline, WhitepaperEditionWithTheBuiltInDigestIsFlaggedBuiltIn)
{
    auto digest = test::digest_text(samples["velm-whitepaper"]);
    client->answer(whitepaper_document_url(), 200, whitepaper_document(digest).dump());
    auto catalog = fetch();
    const auto& zh = *catalog.works[0].editions.zh_cn;
    EXPECT_EQ(zh.bundled_sample_slug, "velm-whitepaper");
    EXPECT_TRUE(zh.built_in);
    EXPECT_FALSE(zh.downloaded);
}

TEST_F(Pipeline, RegionalCatalogGetsTheWhitepaperFirstAndItsEtagRemembered)
{
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("alpha")})).dump(),
                   {{"etag", "\"c1\""}});
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("beta")})).dump());
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "alpha"}));
    EXPECT_EQ(state.etag(overseas_catalog_url()), "\"c1\"");
    // The same catalog again, now answered without an ETag: the old one stays.
    EXPECT_EQ(slugs(fetch()), (std::vector<std::string>{"velm-whitepaper", "beta"}));
    EXPECT_EQ(state.etag(overseas_catalog_url()), "\"c1\"");
    auto last = client->requests().back();
    EXPECT_EQ(last.url, overseas_catalog_url());
    EXPECT_EQ(last.headers.back(), (std::pair<std::string, std::string>{"If-None-Match", "\"c1\""}));
}

TEST_F(Pipeline, ARefusedFirstCatalogFallsThroughToTheSecond)
{
    client->answer(overseas_catalog_url(), 200, R"({"schema":"other","works":[]})");
    client->answer(domestic_catalog_url(), 200, document_json(json::array({work_json("home")})).dump());
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "home"}));
}

TEST_F(Pipeline, NotModifiedWithoutCacheThenANetworkErrorFallsBackToBuiltIn)
{
    client->answer(overseas_catalog_url(), 304);
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "builtin");
    auto remote = fetch_remote_catalog(state, "overseas", loader());
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "reader.library.network-failed");
}

TEST_F(Pipeline, DamagedOrUnsafeCacheFilesAreIgnored)
{
    std::filesystem::create_directories(folder);
    for (const std::string& text : {std::string("{not json"), std::string(),
                                    document_json(json::array({work_json("x")})).dump() + std::string(524'288, ' ')}) {
        velm::test::write_file(folder / "catalog-cache-v2.json", text);
        EXPECT_EQ(fetch().source, "builtin") << text.size();
    }
    // A symbolic link in the cache's place is neither read nor replaced.
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    velm::test::write_file(root / "elsewhere.json", document_json(json::array({work_json("linked")})).dump());
    std::filesystem::create_symlink(root / "elsewhere.json", folder / "catalog-cache-v2.json");
    EXPECT_EQ(fetch().source, "builtin");
    auto written = write_private_atomic({root.path(), folder}, "catalog-cache-v2.json",
                                        std::span<const std::uint8_t>());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "reader.library.storage-unsafe");
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("new")})).dump());
    EXPECT_EQ(fetch().source, "remote");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "catalog-cache-v2.json"));
    EXPECT_NE(velm::test::read_file(root / "elsewhere.json").find("linked"), std::string::npos);
}

TEST_F(Pipeline, PrivateWritesRefuseBadNamesAndAFolderOutsideTheTrustRoot)
{
    std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(write_private_atomic({root.path(), folder}, "../escape.velm", bytes).error(),
              "reader.library.storage-unavailable");
    EXPECT_EQ(write_private_atomic({root.path(), folder}, "notes.txt", bytes).error(),
              "reader.library.storage-unavailable");
    auto written = write_private_atomic({root.path(), folder}, "a.velm", bytes);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, folder / "a.velm");
    EXPECT_EQ(velm::test::read_file(folder / "a.velm"), std::string("\x01\x02\x03"));
}

TEST_F(Pipeline, DownloadedCopiesAreFlaggedAndBuiltInOnesAreNot)
{
    std::string document = test::velm_text("a downloaded edition");
    auto digest = test::digest_text(document);
    auto work = work_json("alpha");
    work["editions"]["zh-CN"]["sha256"] = digest;
    work["editions"]["zh-CN"]["bytes"] = document.size();
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work})).dump());
    std::filesystem::create_directories(folder);
    velm::test::write_file(folder / "alpha.zh.velm", document);
    velm::test::write_file(folder / "alpha.en.velm", test::velm_text("not the published bytes"));

    auto catalog = fetch();
    ASSERT_EQ(catalog.works.size(), 2u);
    EXPECT_TRUE(catalog.works[1].editions.zh_cn->downloaded);
    EXPECT_FALSE(catalog.works[1].editions.en->downloaded);
    EXPECT_FALSE(catalog.works[0].editions.zh_cn->downloaded);
    // A changed copy is verified again rather than trusted from the memo.
    velm::test::write_file(folder / "alpha.zh.velm", test::velm_text("tampered edition, longer"));
    EXPECT_FALSE(fetch().works[1].editions.zh_cn->downloaded);
}

TEST_F(Pipeline, BundledOnlyTouchesNeitherNetworkNorFolder)
{
    std::filesystem::create_directories(folder);
    write_cache(document_json(json::array({work_json("cached")})));
    auto reply = fetch_library_catalog(state, "overseas", true, loader());
    EXPECT_EQ(reply["status"], "available");
    const auto& catalog = reply["data"]["catalog"];
    EXPECT_EQ(catalog["source"], "builtin");
    ASSERT_EQ(catalog["works"].size(), 1u);
    EXPECT_EQ(catalog["works"][0]["editions"]["en"]["builtIn"], true);
    EXPECT_EQ(catalog["works"][0]["editions"]["en"]["downloaded"], false);
    EXPECT_FALSE(catalog["works"][0]["editions"]["en"].contains("urls"));
    EXPECT_TRUE(client->requests().empty());

    auto full = fetch_library_catalog(state, "overseas", std::nullopt, loader());
    EXPECT_EQ(full["data"]["catalog"]["source"], "cache");
}

TEST_F(Pipeline, WithoutAHomeDirectoryThereIsNoCache)
{
    LibraryState homeless{std::make_shared<GuardedInner>(), std::make_shared<HttpLibraryTransport>(client)};
    // An override without a parent stands for "no library folder".
    homeless.with_inner([](LibraryInner& inner) { inner.root_override = std::filesystem::path("Library"); });
    ASSERT_FALSE(homeless.library_location());
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("alpha")})).dump());
    auto catalog = fetch_catalog(homeless, "overseas", loader());
    EXPECT_EQ(catalog.source, "remote");
    for (const auto& work : catalog.works) {
        EXPECT_FALSE(work.editions.zh_cn && work.editions.zh_cn->downloaded) << work.work_slug;
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
} // namespace velm::library
