/*
 * Checks how a catalog is assembled from the whitepaper document, two regional catalogs, the cache
 * file and the built-in samples, and which source it reports. A fetch asks for the whitepaper
 * document, then the catalog of the given region, then the other one, and stops at the first
 * usable answer; when all fail it turns to the cache and last to the built-in catalog. Entity tags
 * and the cache's origin live in the library state while the cached works live in a file, and many
 * tests change one of the two to see that they stay in step. Answers are scripted per address and
 * used in order, the last one repeating.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "library/asset_url_policy.h"
#include "library/catalog_pipeline.h"
#include "library/edition_store.h"
#include "library/library_assets.h"
#include "library/library_commands.h"
#include "library/official_whitepaper.h"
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
    // The region only sets which regional catalog is asked first; the other one is still tried if
    // that fails.
    LibraryPublicCatalog fetch(std::string_view region = "overseas") { return fetch_catalog(state, region, loader()); }

    // Keeps the catalog's order, since the tests also check that the whitepaper comes first.
    std::vector<std::string> slugs(const LibraryPublicCatalog& catalog)
    {
        std::vector<std::string> out;
        for (const auto& work : catalog.works)
            out.push_back(work.work_slug);
        return out;
    }

    // Holds a Chinese edition only and no fallback address. The size is fixed at 100 whatever
    // digest is passed in, so a match with a sample rests on the digest.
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
    // The two flags are separate: an edition that comes with the program is built in but does not
    // count as downloaded.
    EXPECT_TRUE(zh.built_in);
    EXPECT_FALSE(zh.downloaded);
    // The digest follows the sample the loader returns, so the fixture's made-up text gives a
    // matching value.
    EXPECT_EQ(zh.sha256, test::digest_text(samples["velm-whitepaper"]));
    // Whitepaper document first, then the overseas and domestic catalogs.
    EXPECT_EQ(client->requested_urls(),
              (std::vector<std::string>{whitepaper_document_url(), overseas_catalog_url(), domestic_catalog_url()}));
    // Falling back to the built-in catalog writes nothing, so a later start does not take it for a
    // cached answer.
    EXPECT_FALSE(std::filesystem::exists(folder / "catalog-cache-v2.json"));
}

TEST_F(Pipeline, DomesticRegionAsksTheDomesticCatalogFirst)
{
    // The catalog itself is dropped; the requests are the result. The whitepaper document stays in
    // front for either region.
    fetch("domestic");
    EXPECT_EQ(client->requested_urls(),
              (std::vector<std::string>{whitepaper_document_url(), domestic_catalog_url(), overseas_catalog_url()}));
}

TEST_F(Pipeline, NoNetworkWithCacheGivesTheCachedWorksAfterTheWhitepaper)
{
    write_cache(document_json(json::array({work_json("first"), work_json("second")})));
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "cache");
    // The file holds two works. The whitepaper is put in front when the catalog is served, and the
    // cached works keep their order.
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "first", "second"}));
}

TEST_F(Pipeline, TheWhitepaperDocumentAloneMakesARemoteCatalogAndIsCached)
{
    // The digest belongs to neither sample, so the edition must not be flagged as built in further
    // down.
    client->answer(whitepaper_document_url(), 200, whitepaper_document(test::digest_of('e')).dump(),
                   {{"etag", "\"wp1\""}});
    client->answer(whitepaper_document_url(), 304);
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    ASSERT_EQ(slugs(catalog), std::vector<std::string>{"velm-whitepaper"});
    EXPECT_EQ(catalog.works[0].judgment_count, 41u);
    EXPECT_EQ(catalog.updated_at, "2026-12-10");
    // The document's editions are taken as they are: the missing English one is not filled in from
    // the samples.
    EXPECT_FALSE(catalog.works[0].editions.en);
    EXPECT_FALSE(catalog.works[0].editions.zh_cn->built_in);
    // A usable whitepaper document ends the search, so neither regional catalog is asked.
    EXPECT_EQ(client->requested_urls(), std::vector<std::string>{whitepaper_document_url()});

    // The cache file holds the document in its disk form, private to the user.
    auto cached = read_cached_catalog(folder);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->works[0].editions.zh_cn->file_name, "velm-whitepaper-2.3.0.zh-CN.velm");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "catalog-cache-v2.json").c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, leaving read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next fetch is conditional; a 304 serves the cache as remote and
    // leaves the file as it is.
    client->clear_requests();
    // The cache is swapped by hand for one with another work. If the next fetch lists `kept`, its
    // works were read from the file and not from memory.
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    write_cache(document_json(json::array({work_json("kept")})));
    auto before = velm::test::read_file(folder / "catalog-cache-v2.json");
    catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "kept"}));
    auto requests = client->requests();
    // The 304 ends the search just as a full document does, so there is a single request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().headers.back(), (std::pair<std::string, std::string>{"If-None-Match", "\"wp1\""}));
    EXPECT_EQ(velm::test::read_file(folder / "catalog-cache-v2.json"), before);
}

TEST_F(Pipeline, WhitepaperEditionWithTheBuiltInDigestIsFlaggedBuiltIn)
{
    // The document says 100 bytes and the sample has 22, yet the edition is matched to the sample
    // by its digest.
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
    // The first fetch gets `alpha` with a tag, the second gets `beta` without one.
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
    // The whitepaper document is asked first in each fetch, so the last request is the one for the
    // regional catalog. It carries the tag from the first answer.
    auto last = client->requests().back();
    EXPECT_EQ(last.url, overseas_catalog_url());
    EXPECT_EQ(last.headers.back(), (std::pair<std::string, std::string>{"If-None-Match", "\"c1\""}));
}

TEST_F(Pipeline, ARefusedFirstCatalogFallsThroughToTheSecond)
{
    // The request succeeds but the schema is not accepted, which counts as a failure of this
    // source, and the next one is asked.
    client->answer(overseas_catalog_url(), 200, R"({"schema":"other","works":[]})");
    client->answer(domestic_catalog_url(), 200, document_json(json::array({work_json("home")})).dump());
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "remote");
    EXPECT_EQ(slugs(catalog), (std::vector<std::string>{"velm-whitepaper", "home"}));
}

TEST_F(Pipeline, NotModifiedWithoutCacheThenANetworkErrorFallsBackToBuiltIn)
{
    // A 304 is of no use without a cached catalog to serve, so the search goes on to the domestic
    // catalog, which has no answer.
    client->answer(overseas_catalog_url(), 304);
    auto catalog = fetch();
    EXPECT_EQ(catalog.source, "builtin");
    // Calls the remote step directly, because fetch_catalog hides its error behind the built-in
    // catalog.
    auto remote = fetch_remote_catalog(state, "overseas", loader());
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "reader.library.network-failed");
}

TEST_F(Pipeline, DamagedOrUnsafeCacheFilesAreIgnored)
{
    std::filesystem::create_directories(folder);
    // The cases are text that is not JSON, an empty file, and a good document followed by
    // 1,048,576 spaces. Trailing spaces keep the last one valid JSON, so its size is what gets it
    // refused.
    for (const std::string& text : {std::string("{not json"), std::string(),
                                    document_json(json::array({work_json("x")})).dump() + std::string(1'048'576, ' ')}) {
        velm::test::write_file(folder / "catalog-cache-v2.json", text);
        // The length tells the cases apart in a failure message: 9 for the broken text, 0 for the
        // empty one.
        EXPECT_EQ(fetch().source, "builtin") << text.size();
    }
    // A symbolic link in the cache's place is neither read nor replaced.
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    // The link's target is a readable catalog, so following the link would have given the source
    // `cache`.
    velm::test::write_file(root / "elsewhere.json", document_json(json::array({work_json("linked")})).dump());
    std::filesystem::create_symlink(root / "elsewhere.json", folder / "catalog-cache-v2.json");
    EXPECT_EQ(fetch().source, "builtin");
    // The empty content does not matter, as the link is refused before anything takes its place.
    auto written = write_private_atomic({root.path(), folder}, "catalog-cache-v2.json",
                                        std::span<const std::uint8_t>());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "reader.library.storage-unsafe");
    // The catalog is served as remote even though it cannot be cached; a failed cache write does
    // not fail the fetch.
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("new")})).dump());
    EXPECT_EQ(fetch().source, "remote");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "catalog-cache-v2.json"));
    // The target still holds its own work, so the write did not pass through the link either.
    EXPECT_NE(velm::test::read_file(root / "elsewhere.json").find("linked"), std::string::npos);
}

TEST_F(Pipeline, PrivateWritesRefuseBadNamesAndAFolderOutsideTheTrustRoot)
{
    std::vector<std::uint8_t> bytes{1, 2, 3};
    // Names are checked before anything is written: one that climbs out of the folder is refused,
    // and so is one with the wrong ending in the next case.
    EXPECT_EQ(write_private_atomic({root.path(), folder}, "../escape.velm", bytes).error(),
              "reader.library.storage-unavailable");
    EXPECT_EQ(write_private_atomic({root.path(), folder}, "notes.txt", bytes).error(),
              "reader.library.storage-unavailable");
    // The test has not created the folder, so a successful write also shows that it is made on
    // demand.
    auto written = write_private_atomic({root.path(), folder}, "a.velm", bytes);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, folder / "a.velm");
    EXPECT_EQ(velm::test::read_file(folder / "a.velm"), std::string("\x01\x02\x03"));
}

TEST_F(Pipeline, DownloadedCopiesAreFlaggedAndBuiltInOnesAreNot)
{
    std::string document = test::velm_text("a downloaded edition");
    auto digest = test::digest_text(document);
    // Only the Chinese edition gets the digest and size of the real file. The English one keeps
    // its fixture values, which the file written for it does not match.
    auto work = work_json("alpha");
    work["editions"]["zh-CN"]["sha256"] = digest;
    work["editions"]["zh-CN"]["bytes"] = document.size();
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work})).dump());
    std::filesystem::create_directories(folder);
    velm::test::write_file(folder / "alpha.zh.velm", document);
    velm::test::write_file(folder / "alpha.en.velm", test::velm_text("not the published bytes"));

    auto catalog = fetch();
    ASSERT_EQ(catalog.works.size(), 2u);
    // Index 1 is `alpha`, because the whitepaper takes index 0. A file under the right name is not
    // enough: its content must have the published digest.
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
    // A readable cache is in place, so the source `builtin` below can only come from the flag.
    write_cache(document_json(json::array({work_json("cached")})));
    auto reply = fetch_library_catalog(state, "overseas", true, loader());
    EXPECT_EQ(reply["status"], "available");
    const auto& catalog = reply["data"]["catalog"];
    EXPECT_EQ(catalog["source"], "builtin");
    ASSERT_EQ(catalog["works"].size(), 1u);
    EXPECT_EQ(catalog["works"][0]["editions"]["en"]["builtIn"], true);
    EXPECT_EQ(catalog["works"][0]["editions"]["en"]["downloaded"], false);
    // A built-in edition has nothing to download, so the reply leaves the key out altogether.
    EXPECT_FALSE(catalog["works"][0]["editions"]["en"].contains("urls"));
    EXPECT_TRUE(client->requests().empty());

    // The same state without the flag goes through the normal steps and finds the cache, which
    // shows that the file was usable all along.
    auto full = fetch_library_catalog(state, "overseas", std::nullopt, loader());
    EXPECT_EQ(full["data"]["catalog"]["source"], "cache");
}

TEST_F(Pipeline, WithoutAHomeDirectoryThereIsNoCache)
{
    // A second state of its own, sharing the scripted client, so the fixture's folder setting does
    // not apply to it.
    LibraryState homeless{std::make_shared<GuardedInner>(), std::make_shared<HttpLibraryTransport>(client)};
    // An override without a parent stands for "no library folder".
    homeless.with_inner([](LibraryInner& inner) { inner.root_override = std::filesystem::path("Library"); });
    ASSERT_FALSE(homeless.library_location());
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("alpha")})).dump());
    auto catalog = fetch_catalog(homeless, "overseas", loader());
    // Only the cache depends on the folder; a remote catalog is still fetched and served.
    EXPECT_EQ(catalog.source, "remote");
    for (const auto& work : catalog.works) {
        EXPECT_FALSE(work.editions.zh_cn && work.editions.zh_cn->downloaded) << work.work_slug;
    }
    // Neither the fetch nor the failed lookup of a folder falls back to creating the one the
    // fixture would use.
    EXPECT_FALSE(std::filesystem::exists(folder));
}


// Regional catalogs of the full 64 works, and the cache they leave behind.
class CacheRoundTrip : public Pipeline {
protected:
    // With `long_texts`, every text is one string at its length limit in
    // three-byte characters, which the disk form keeps once per language.
    json full_catalog(bool long_texts = false)
    {
        // Counts characters, not bytes: each takes three bytes in UTF-8, so text(200) is 600 bytes
        // long.
        auto text = [](std::size_t chars) {
            std::string out;
            for (std::size_t i = 0; i < chars; ++i)
                out += "文";
            return out;
        };
        json works = json::array();
        for (int i = 0; i < 64; ++i) {
            auto work = work_json("work-" + std::to_string(i));
            if (long_texts) {
                // The four texts come to 1,320 characters or 3,960 bytes per work, about 253 KB
                // for all 64 works before the disk form repeats them.
                work["title"] = text(200);
                work["author"] = text(120);
                work["sourceNote"] = text(200);
                work["summary"] = text(800);
            }
            works.push_back(work);
        }
        return document_json(works);
    }
};

TEST_F(CacheRoundTrip, TheLastOfSixtyFourWorksSurvivesANotModifiedAnswer)
{
    client->answer(overseas_catalog_url(), 200, full_catalog().dump(), {{"etag", "\"c64\""}});
    client->answer(overseas_catalog_url(), 304);
    // The 64 fetched works plus the whitepaper put in front make 65.
    EXPECT_EQ(fetch().works.size(), 65u);
    // The cache holds the catalog as fetched, without the added whitepaper work.
    auto cached = read_cached_catalog(folder);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->works.size(), 64u);
    // Slugs count from 0, so the last of 64 is `work-63`. It is the one that would be lost if the
    // added whitepaper took up a place in the cache.
    EXPECT_EQ(cached->works.back().work_slug, "work-63");

    auto again = fetch();
    EXPECT_EQ(again.source, "remote");
    ASSERT_EQ(again.works.size(), 65u);
    EXPECT_EQ(again.works.back().work_slug, "work-63");
    // Looking a work up by its slug has to reach the last entry too, not just list it.
    auto work = resolve_catalog_work(state, "work-63", "overseas", loader());
    ASSERT_TRUE(work) << work.error();
    EXPECT_EQ(work->work_slug, "work-63");
}

TEST_F(CacheRoundTrip, ATextHeavyCatalogReadsBackOfflineAfterItsDiskFormGrew)
{
    auto document = full_catalog(true).dump();
    // This check and the one on the file size below fix the case under test: the document is
    // within the download limit while its disk form is beyond it. If either failed, reading the
    // cache back would prove nothing about the larger form.
    ASSERT_LE(document.size(), max_catalog_bytes);
    client->answer(overseas_catalog_url(), 200, document);
    ASSERT_EQ(fetch().source, "remote");
    ASSERT_GT(std::filesystem::file_size(folder / "catalog-cache-v2.json"), max_catalog_bytes);

    // Drops the scripted answers, the tags and the memos but keeps the folder, so the works can
    // only come from the file.
    fresh_network(); // the next start, offline
    auto offline = fetch();
    EXPECT_EQ(offline.source, "cache");
    EXPECT_EQ(offline.works.size(), 65u);
}

TEST_F(CacheRoundTrip, AnEntityTagGoesOnlyToTheSourceTheCacheWasWrittenFrom)
{
    // An absent header gives no value, which lets the test tell a tag that was not sent from a tag
    // with other content.
    auto if_none_match = [](const http::Request& request) -> std::optional<std::string> {
        for (const auto& [name, value] : request.headers)
            if (name == "If-None-Match")
                return value;
        return std::nullopt;
    };
    auto request_to = [&](const std::string& url) {
        auto requests = client->requests();
        // Searches from the newest request backwards, because requests pile up over the four
        // fetches and only the latest one to an address is meant.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->url == url)
                return *it;
        // A missing request is reported here, since the empty one returned below has no headers
        // and would pass the checks for an absent tag.
        ADD_FAILURE() << "no request to " << url;
        return http::Request{};
    };

    // Four fetches follow. The overseas host answers, fails, answers and fails; the domestic one
    // is reached only in the second and fourth and gives `home`, then `home-2`. The whitepaper
    // document has no answer, so each fetch goes on to the regional catalogs.
    auto unreachable = http::Result{std::unexpected(http::Failure::connect)};
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("abroad")})).dump(),
                   {{"etag", "\"o1\""}});
    client->answer(overseas_catalog_url(), unreachable);
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("abroad-2")})).dump(),
                   {{"etag", "\"o2\""}});
    client->answer(overseas_catalog_url(), unreachable);
    client->answer(domestic_catalog_url(), 200, document_json(json::array({work_json("home")})).dump(),
                   {{"etag", "\"d1\""}});
    client->answer(domestic_catalog_url(), 200, document_json(json::array({work_json("home-2")})).dump(),
                   {{"etag", "\"d2\""}});

    // The overseas catalog is cached with its tag.
    ASSERT_EQ(slugs(fetch()), (std::vector<std::string>{"velm-whitepaper", "abroad"}));

    // The overseas host fails; the domestic catalog replaces the cache.
    ASSERT_EQ(slugs(fetch()), (std::vector<std::string>{"velm-whitepaper", "home"}));
    // The tag was sent because the cache still came from this source at that point. The domestic
    // catalog had not been cached yet, so it has no tag to send.
    EXPECT_EQ(if_none_match(request_to(overseas_catalog_url())), "\"o1\"");
    EXPECT_FALSE(if_none_match(request_to(domestic_catalog_url())));

    // Back on the overseas host: its old tag no longer describes the cache, so
    // it is not sent, and the whole catalog comes back.
    ASSERT_EQ(slugs(fetch()), (std::vector<std::string>{"velm-whitepaper", "abroad-2"}));
    EXPECT_FALSE(if_none_match(request_to(overseas_catalog_url())));
    // Only the source the cache was written from has a cache tag; the domestic one lost its tag
    // when the overseas catalog replaced it.
    EXPECT_EQ(state.cache_etag(overseas_catalog_url()), "\"o2\"");
    EXPECT_FALSE(state.cache_etag(domestic_catalog_url()));

    // A cache write that fails keeps the old origin: the tag of the answer that
    // could not be cached is never sent.
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    // A directory under the cache's name makes the write fail while the fetch itself still
    // succeeds.
    std::filesystem::create_directory(folder / "catalog-cache-v2.json");
    ASSERT_EQ(slugs(fetch()), (std::vector<std::string>{"velm-whitepaper", "home-2"}));
    EXPECT_FALSE(state.cache_etag(domestic_catalog_url()));
    // The tag stays with the last successful write, although the test has since removed that file.
    EXPECT_EQ(state.cache_etag(overseas_catalog_url()), "\"o2\"");
}

TEST_F(CacheRoundTrip, TheWhitepaperSyncLeavesARegionalCacheAlone)
{
    client->answer(overseas_catalog_url(), 200, document_json(json::array({work_json("regional")})).dump());
    ASSERT_EQ(slugs(fetch()), (std::vector<std::string>{"velm-whitepaper", "regional"}));
    auto regional = velm::test::read_file(folder / "catalog-cache-v2.json");

    // The edition has the digest of a built-in sample, so the sync has nothing to download and the
    // test is left with the question of the cache alone.
    client->answer(whitepaper_document_url(), 200, whitepaper_document(test::digest_text(samples["velm-whitepaper"])).dump(),
                   {{"etag", "\"wp\""}});
    // This only checks that the sync gave no error. The value inside is false here, as no edition
    // was stored.
    ASSERT_TRUE(sync_whitepaper_edition(state, "zh-CN", true, loader()));
    EXPECT_EQ(velm::test::read_file(folder / "catalog-cache-v2.json"), regional);
    // The document was not written to the cache, so its tag must not be tied to it: a later 304
    // would otherwise serve the regional works as the whitepaper's answer.
    EXPECT_FALSE(state.cache_etag(whitepaper_document_url()));

    // With nothing cached, the sync's document becomes the cache.
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    // Removing the file alone would leave the tags and the sync time in memory, so the state is
    // replaced as well.
    fresh_network();
    client->answer(whitepaper_document_url(), 200, whitepaper_document(test::digest_text(samples["velm-whitepaper"])).dump(),
                   {{"etag", "\"wp\""}});
    ASSERT_TRUE(sync_whitepaper_edition(state, "zh-CN", true, loader()));
    auto cached = read_cached_catalog(folder);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->works[0].work_slug, "velm-whitepaper");
    // The document and its tag are recorded together, so the next request for it can be
    // conditional.
    EXPECT_EQ(state.cache_etag(whitepaper_document_url()), "\"wp\"");
}

} // namespace
} // namespace velm::library
