/*
 * Checks how a newer whitepaper edition is fetched into the library folder and how opening picks
 * between that copy and the built-in sample. A sync reads the published document, compares its
 * edition with the samples, downloads what is new and leaves a cached catalog behind; opening then
 * works from the folder and the samples without the network. The time of the last sync and the
 * entity tags live in the shared library state, so the order of calls within a test matters.
 * Network answers must be scripted before the sync that uses them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "file_io/bookshelf.h"
#include "file_io/reply.h"
#include "library/asset_url_policy.h"
#include "library/catalog_pipeline.h"
#include "library/library_commands.h"
#include "library/library_fixture.h"
#include "library/official_whitepaper.h"

namespace velm::library {
namespace {

using nlohmann::json;
using test::velm_text;

const std::string newer_zh = velm_text("whitepaper 2.3.0, chinese");
const std::string newer_name = "velm-whitepaper-2.3.0.zh-CN.velm";
const std::string newer_url = "https://dl.velm-reader.app/whitepaper/2.3.0/" + newer_name;
// No test here scripts an answer for this address, so a download that falls back to it fails.
const std::string newer_fallback =
    "https://github.com/tarsel/velm-assets/releases/download/velm-whitepaper-2.3.0/" + newer_name;

// The size is that of newer_zh whatever digest is passed in, so a caller can pair the digest of
// one document with the size of another.
json edition_json(const std::string& digest)
{
    return {{"file_name", newer_name},
            {"sha256", digest},
            {"bytes", newer_zh.size()},
            {"url", newer_url},
            {"github_fallback_url", newer_fallback}};
}

json latest(json editions)
{
    return {{"schema", "velm.dl.whitepaper.latest/1"}, {"work_slug", "velm-whitepaper"}, {"editions", editions}};
}

class OfficialWhitepaper : public test::LibraryFixture {
protected:
    // True means a newer edition was stored, false that there was nothing to fetch or the interval
    // held the call back, and an error carries a reader code.
    std::expected<bool, std::string> sync(std::string_view lang = "zh-CN", bool force = false)
    {
        return sync_whitepaper_edition(state, lang, force, loader());
    }
    std::expected<file_io::SelectedFile, std::string> open(std::string_view lang = "zh-CN")
    {
        return open_official_whitepaper(state, files, lang, loader());
    }
    void answer_latest(const json& document, std::map<std::string, std::string> headers = {})
    {
        client->answer(whitepaper_document_url(), 200, document.dump(), std::move(headers));
    }
    // Backdates the last sync on the steady clock, so the interval can be tested without waiting.
    void set_last_sync(const std::string& lang, std::chrono::seconds ago)
    {
        state.with_inner([&](LibraryInner& inner) { inner.last_sync[lang] = std::chrono::steady_clock::now() - ago; });
    }
};

TEST_F(OfficialWhitepaper, SyncFetchesANewerEditionOnceAndOpenUsesIt)
{
    // Answers for one address are used in the order they are scripted: the first sync gets the
    // document, the forced one gets the 304.
    answer_latest(latest({{"zh-CN", edition_json(test::digest_text(newer_zh))}}), {{"etag", "\"wp1\""}});
    client->answer(whitepaper_document_url(), 304);
    client->answer(newer_url, 200, newer_zh);

    // The short tag shares its interval with zh-CN: the unforced sync below uses the full tag and
    // is still held back.
    ASSERT_EQ(sync("zh"), true);
    EXPECT_EQ(velm::test::read_file(folder / newer_name), newer_zh);
    EXPECT_TRUE(file_io::list_bookshelf_public(files).empty()) << "a sync records nothing";
    auto cached = read_cached_catalog(folder);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->works.size(), 1u);
    EXPECT_EQ(cached->works[0].editions.zh_cn->file_name, newer_name);

    // Within the interval: no request at all.
    client->clear_requests();
    EXPECT_EQ(sync(), false);
    EXPECT_TRUE(client->requests().empty());

    // Forced: asked again, conditionally with this language's ETag.
    EXPECT_EQ(sync("zh-CN", true), false);
    auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.back(), (std::pair<std::string, std::string>{"If-None-Match", "\"wp1\""}));

    auto opened = open();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->name, newer_name);
    // A match at position 0 means the id starts with that prefix. Downloaded copies get
    // `library-`, built-in ones `sample-`.
    EXPECT_EQ(opened->selection_id.rfind("library-", 0), 0u);
    auto claim = files.claim(opened->selection_id);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->file.path, folder / newer_name);
    EXPECT_EQ(std::string(claim->file.data().begin(), claim->file.data().end()), newer_zh);
}

TEST_F(OfficialWhitepaper, TheIntervalIsSixHundredSecondsPerLanguage)
{
    // This single answer serves all three requests of the test, one in the loop and two after it.
    client->answer(whitepaper_document_url(), 304);
    struct Case {
        // 599 seconds is still inside the interval and 600 is already outside, so the limit itself
        // asks. The clock runs on between setting the time and syncing, which leaves the 599 case
        // just under a second to finish.
        const char* lang;
        std::chrono::seconds ago;
        bool asks;
    } cases[] = {
        {"zh-CN", std::chrono::seconds(599), false},
        {"zh-CN", std::chrono::seconds(600), true},
        {"en", std::chrono::seconds(3), false},
    };
    for (const auto& c : cases) {
        set_last_sync(c.lang, c.ago);
        client->clear_requests();
        // The result is false whether the call was held back or got a 304; only the number of
        // requests tells the two apart.
        EXPECT_EQ(sync(c.lang), false);
        EXPECT_EQ(client->requests().size(), c.asks ? 1u : 0u) << c.lang << " " << c.ago.count();
    }
    // Another language's recent sync does not hold this one back, and a
    // not-modified answer does not renew its time.
    state.with_inner([](LibraryInner& inner) { inner.last_sync.erase("zh-CN"); });
    client->clear_requests();
    EXPECT_EQ(sync("zh-CN"), false);
    EXPECT_EQ(sync("zh-CN"), false);
    // Had the first 304 recorded a time, the second call would have been held back and the count
    // would be 1.
    EXPECT_EQ(client->requests().size(), 2u);
}

TEST_F(OfficialWhitepaper, EditionsThatAreTheBuiltInSamplesAreNotDownloaded)
{
    // The document states 29 bytes, the size of newer_zh, while the sample has 22. The edition
    // still counts as the sample, so the digest decides.
    answer_latest(latest({{"zh-CN", edition_json(test::digest_text(samples["velm-whitepaper"]))}}));
    EXPECT_EQ(sync(), false);
    EXPECT_EQ(client->requested_urls(), std::vector<std::string>{whitepaper_document_url()});
    EXPECT_FALSE(std::filesystem::exists(folder / newer_name));
}

TEST_F(OfficialWhitepaper, SyncFailures)
{
    struct Case {
        const char* name;
        // Runs after fresh_network has replaced the client and the state. The lambdas read both
        // members when called, so their answers reach the new client.
        std::function<void()> arrange;
        const char* lang;
        const char* code;
    } cases[] = {
        {"unknown language", [] {}, "fr", "reader.library.edition-invalid"},
        {"document unreachable", [] {}, "zh-CN", "reader.library.network-failed"},
        {"document of another schema",
         [&] {
             auto document = latest({{"zh-CN", edition_json(test::digest_text(newer_zh))}});
             document["schema"] = "velm.dl.whitepaper.latest/2";
             answer_latest(document);
         },
         "zh-CN", "reader.library.catalog-schema-unsupported"},
        {"wrong digest, then the fallback unreachable",
         [&] {
             answer_latest(latest({{"zh-CN", edition_json(test::digest_text(newer_zh))}}));
             // The body fails the digest check and the fallback has no answer, so the code that
             // comes out is the network one.
             client->answer(newer_url, 200, velm_text("not the published bytes"));
         },
         "zh-CN", "reader.library.network-failed"},
        {"no library folder",
         [&] {
             answer_latest(latest({{"zh-CN", edition_json(test::digest_text(newer_zh))}}));
             client->answer(newer_url, 200, newer_zh);
             // Document and edition are both answered here, which leaves the missing folder as the
             // cause of the failure.
             state.with_inner([](LibraryInner& inner) { inner.root_override = "/"; });
         },
         "zh-CN", "reader.library.storage-unavailable"},
    };
    for (const auto& c : cases) {
        fresh_network();
        c.arrange();
        auto synced = sync(c.lang);
        ASSERT_FALSE(synced) << c.name;
        EXPECT_EQ(synced.error(), c.code) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / newer_name)) << c.name;
    }
}

TEST_F(OfficialWhitepaper, OpenFallsBackToTheBuiltInSample)
{
    // The cache names newer editions: the Chinese copy gets damaged, the
    // English one is never downloaded.
    json en = edition_json(test::digest_text(newer_zh));
    en["file_name"] = "velm-whitepaper-2.3.0.en.velm";
    answer_latest(latest({{"en", en}, {"zh-CN", edition_json(test::digest_text(newer_zh))}}));
    client->answer(newer_url, 200, newer_zh);
    ASSERT_EQ(sync(), true);
    std::string damaged = newer_zh;
    // Flipping this bit turns the final `e` into `E`. The length stays the same, so a check of the
    // size alone would miss the damage.
    damaged.back() ^= 0x20;
    velm::test::write_file(folder / newer_name, damaged);

    struct Case {
        const char* lang;
        const char* sample;
    } cases[] = {{"zh-CN", "velm-whitepaper"}, {"en-GB", "velm-whitepaper-en"}};
    client->clear_requests();
    for (const auto& c : cases) {
        auto opened = open(c.lang);
        ASSERT_TRUE(opened) << c.lang;
        EXPECT_EQ(opened->selection_id.rfind("sample-", 0), 0u) << c.lang;
        EXPECT_EQ(claim_text(opened->selection_id), samples[c.sample]) << c.lang;
    }
    EXPECT_TRUE(client->requests().empty()) << "opening never goes to the network";
    EXPECT_TRUE(file_io::list_bookshelf_public(files).empty());

    // The loader looks in samples at each call, so the erased sample is gone for the next open.
    // With the downloaded copy damaged as well, nothing is left to open.
    samples.erase("velm-whitepaper");
    auto missing = open();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "reader.native-sample-unavailable");
    auto unknown = open("fr");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "reader.library.edition-invalid");
}

TEST_F(OfficialWhitepaper, CommandReplies)
{
    EXPECT_EQ(sync_official_whitepaper(state, "fr", std::nullopt, loader()),
              (json{{"status", "failed"},
                    {"error", {{"code", "reader.library.edition-invalid"}, {"message", std::string(file_io::failed_message)}}}}));
    // With a sync recorded just now the call is held back. No answer is scripted, so a request
    // would have turned this reply into a failure.
    set_last_sync("en", std::chrono::seconds(0));
    EXPECT_EQ(sync_official_whitepaper(state, "en", std::nullopt, loader()),
              (json{{"status", "available"}, {"data", {{"updated", false}}}}));
    // Nothing has been cached or downloaded, so the sample is opened and the file is named after
    // its slug.
    auto opened = open_official_whitepaper_reply(state, files, "en", loader());
    ASSERT_EQ(opened["status"], "available") << opened.dump();
    EXPECT_EQ(opened["data"]["file"]["name"], "velm-whitepaper-en.velm");
}

} // namespace
} // namespace velm::library
