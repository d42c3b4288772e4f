/*
 * Runs the update check, its JSON replies and the download opener against a fake HTTP client,
 * clock and browser opener. A check asks the sources in a fixed order, and what it learns (the
 * release, the source's etag, the time of the check) stays in the shared state for later checks
 * and for the download opener. Several tests therefore run in stages: one check fills the state,
 * the client is swapped or its log cleared, and a second check shows what was kept. Expected
 * replies assume the running program is 0.3.10, build 37.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "updater_fixtures.h"

using namespace velm;
using namespace velm::updater;
using velm::updater::testing::FakeUpdater;
using velm::updater::testing::manifest;
using Json = nlohmann::json;

namespace {

const std::string first = "https://dl.velm-reader.app/reader/latest.json";
const std::string second = "https://velm-reader.app/downloads/reader/latest.json";
const std::string third = "https://github.com/tarsel/velm-reader-releases/releases/latest/download/latest.json";

std::string if_none_match(const http::Request& request)
{
    for (const auto& [key, value] : request.headers)
        if (key == "If-None-Match")
            return value;
    return "<none>";
}

// Inherits the fake as well as the gtest fixture, so state, client and clock are plain members
// here and each test starts with fresh ones.
struct Check : ::testing::Test, FakeUpdater {
    std::optional<std::string> etag_of(const std::string& url)
    {
        // Takes the cache lock itself, so call it without holding that lock. The tag is returned
        // as a copy and stays valid after the lock is released.
        std::lock_guard lock(state.cache->mutex);
        auto it = state.cache->value.etags.find(url);
        if (it == state.cache->value.etags.end())
            return std::nullopt;
        return it->second;
    }
};

} // namespace

TEST_F(Check, SourcesInOrderFirstUsableWins)
{
    // The first source is down, the second serves a release, the third is never asked.
    serve(second, manifest("0.4.0", 40), {{"etag", "\"s2\""}});
    // The third source holds a newer release than the second. Position in the list decides, not
    // the version, so 0.5.0 must not show up in the reply.
    serve(third, manifest("0.5.0", 50), {{"etag", "\"s3\""}});
    auto reply = state.check_blocking_with_force(true);
    EXPECT_EQ(reply["data"]["latest"]["version"], "0.4.0");
    EXPECT_EQ(client->requested_urls(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(etag_of(second), "\"s2\"");
    EXPECT_FALSE(etag_of(first));
    EXPECT_FALSE(etag_of(third));
    ASSERT_TRUE(state.current_release());
    EXPECT_EQ(state.current_release()->build, 40u);
}

TEST_F(Check, UnusableManifestsFallThrough)
{
    // Moves a good artifact under another platform's key, so the missing match is the sole reason
    // to refuse it. This relies on macos-arm64 not being an alias of the platform the test is
    // built for.
    auto foreign = manifest();
    foreign["platforms"] = Json{{"macos-arm64", foreign["platforms"][std::string(platform_key)]}};
    serve(first, foreign); // a well-formed manifest without an artifact for this platform
    // Status 200 does not make a source usable: this body is blanks with no JSON in it, so the
    // check moves on to the third source.
    client->answer(second, 200, std::string(32'769, ' '));
    serve(third, manifest("0.4.1", 41));
    auto reply = state.check_blocking_with_force(true);
    EXPECT_EQ(reply["data"]["latest"]["updateKey"], "0.4.1+41");
    EXPECT_EQ(client->requested_urls().size(), 3u);
}

TEST_F(Check, NotModifiedConfirmsTheKnownReleaseOrAsksTheNextSource)
{
    // A 304 while nothing is known: the next source is asked.
    client->answer(first, 304);
    serve(second, manifest("0.4.0", 40));
    EXPECT_EQ(state.check_blocking_with_force(true)["data"]["latest"]["build"], 40);
    EXPECT_EQ(client->requested_urls(), (std::vector<std::string>{first, second}));
}

TEST_F(Check, ForcedCheckSendsTheStoredTagAndReusesOn304)
{
    serve(first, manifest("0.4.0", 40), {{"etag", "\"a\""}});
    state.check_blocking_with_force(true);
    // Moves the clock so that the last_check comparison below can fail: had the 304 not renewed
    // the time, it would still be 30 seconds behind.
    clock.advance(std::chrono::seconds(30));

    client = std::make_shared<http::FakeClient>();
    // The transport must be rebuilt along with the client, as the old one still holds the previous
    // fake. The cache in state is left alone, so the release and its tag carry over.
    state.transport = std::make_shared<HttpUpdateTransport>(client, client);
    client->answer(first, 304);
    auto reply = state.check_blocking_with_force(true);
    EXPECT_EQ(reply["data"]["latest"]["version"], "0.4.0");
    ASSERT_EQ(client->requests().size(), 1u);
    EXPECT_EQ(if_none_match(client->requests()[0]), "\"a\"");
    std::lock_guard lock(state.cache->mutex);
    EXPECT_EQ(state.cache->value.last_check, clock.now());
    EXPECT_EQ(state.cache->value.etags.at(first), "\"a\"");
}

TEST_F(Check, ANotModifiedAnswerConfirmsOnlyTheReleaseOfItsOwnSource)
{
    // The first source gives 0.4.0; while it is down a lagging mirror gives
    // 0.3.0. Back up, the first source must not be asked with its old tag: a
    // 304 there would confirm the mirror's older release and hide 0.4.0.
    serve(first, manifest("0.4.0", 40), {{"etag", "\"a\""}});
    ASSERT_EQ(state.check_blocking_with_force(true)["data"]["latest"]["build"], 40);

    client = std::make_shared<http::FakeClient>();
    state.transport = std::make_shared<HttpUpdateTransport>(client, client);
    serve(second, manifest("0.3.0", 30), {{"etag", "\"m\""}});
    // Build 30 is older than the running build 37, yet "latest" is still filled in. Being newer
    // affects the "state" field, not whether the release is reported.
    ASSERT_EQ(state.check_blocking_with_force(true)["data"]["latest"]["build"], 30);

    client = std::make_shared<http::FakeClient>();
    state.transport = std::make_shared<HttpUpdateTransport>(client, client);
    serve(first, manifest("0.4.0", 40), {{"etag", "\"a\""}});
    auto reply = state.check_blocking_with_force(true);
    ASSERT_FALSE(client->requests().empty());
    EXPECT_EQ(if_none_match(client->requests()[0]), "<none>");
    EXPECT_EQ(reply["data"]["latest"]["build"], 40);

    // Now the release is the first source's again, and its tag is sent there.
    client->clear_requests();
    // Takes the place of the full answer served for this URL above, so build 40 in the reply can
    // come from nowhere but the cache.
    client->answer(first, 304);
    EXPECT_EQ(state.check_blocking_with_force(true)["data"]["latest"]["build"], 40);
    EXPECT_EQ(if_none_match(client->requests()[0]), "\"a\"");
}

TEST_F(Check, UnforcedCheckReusesForFifteenMinutes)
{
    serve(first, manifest("0.4.0", 40));
    state.check_blocking_with_force(true);
    client->clear_requests();

    // One second short of the 900 second limit, so the stored release is still reused and no
    // request goes out.
    clock.advance(std::chrono::seconds(899));
    EXPECT_EQ(state.check_blocking_with_force(false)["data"]["latest"]["version"], "0.4.0");
    EXPECT_TRUE(client->requests().empty());
    // A forced check always asks.
    check_for_updates(state, std::nullopt);
    // A missing force flag counts as forced: the stored answer is only 899 seconds old, yet one
    // request is made.
    EXPECT_EQ(client->requests().size(), 1u);

    client->clear_requests();
    // The forced check has just renewed the time, so the age is now exactly 900 seconds. Reuse
    // needs an age below the limit, so this unforced check asks again.
    clock.advance(std::chrono::seconds(900));
    check_for_updates(state, false);
    EXPECT_EQ(client->requests().size(), 1u);
}

TEST_F(Check, AllSourcesFailingKeepsTheEarlierRelease)
{
    serve(first, manifest("0.4.0", 40));
    state.check_blocking_with_force(true);
    // The new client has no answers set up, so all three sources fail.
    client = std::make_shared<http::FakeClient>();
    state.transport = std::make_shared<HttpUpdateTransport>(client, client);

    auto reply = state.check_blocking_with_force(true);
    // The reply leaves out "latest" although the earlier release stays in the state, as the checks
    // below show. The keys are in alphabetical order because nlohmann::json sorts them, which
    // makes comparing the dumped text reliable.
    EXPECT_EQ(reply.dump(),
              R"({"data":{"currentBuild":37,"currentVersion":"0.3.10","state":"unavailable"},"status":"unavailable"})");
    EXPECT_EQ(client->requests().size(), 3u);
    ASSERT_TRUE(state.current_release());
    EXPECT_EQ(state.current_release()->version, "0.4.0");
    EXPECT_EQ(check_lost(), reply);
}

TEST_F(Check, AnOlderReleaseReplacesTheKnownOne)
{
    serve(first, manifest("0.4.0", 40));
    state.check_blocking_with_force(true);
    client = std::make_shared<http::FakeClient>();
    state.transport = std::make_shared<HttpUpdateTransport>(client, client);
    // No guard against going backwards: 0.3.1 replaces 0.4.0. Since 1 is less than 10 in the last
    // number, it is also older than the running 0.3.10.
    serve(first, manifest("0.3.1", 20));
    EXPECT_EQ(state.check_blocking_with_force(true)["data"]["state"], "up-to-date");
    EXPECT_EQ(state.current_release()->version, "0.3.1");
}

TEST(Replies, ReleaseReplyShape)
{
    UpdaterState state;
    ValidatedRelease release;
    release.version = "1.2.3";
    release.build = 40;
    release.published_at = "2026-12-01";
    release.file_name = "velm.AppImage";
    // Larger than 4294967295, so a size cut to 32 bits anywhere on the way to the reply would
    // change the text.
    release.bytes = 5'000'000'000ull;
    release.sha256 = std::string(64, 'c');
    release.url = "https://dl.velm-reader.app/reader/velm.AppImage";
    release.release_notes_zh = "中";
    release.release_notes_en = "en";
    auto reply = state.format_release_response(release);
    EXPECT_EQ(reply.dump(),
              R"({"data":{"currentBuild":37,"currentVersion":"0.3.10","latest":{"build":40,"bytes":5000000000,)"
              R"("fileName":"velm.AppImage","hasMirror":false,"publishedAt":"2026-12-01","releaseNotes":{"en":"en",)"
              R"("zh":"中"},"sha256":")" +
                  std::string(64, 'c') +
                  R"(","updateKey":"1.2.3+40","version":"1.2.3"},"state":"update-available"},"status":"available"})");

    struct Case {
        std::string version;
        std::uint32_t build;
        std::string state;
    };
    // The build counts only between equal versions: 0.3.10+38 is an update, 0.3.9+9999 is not.
    // "0.4" is not a three-number version and so is never offered.
    const Case cases[] = {
        {"0.3.10", 38, "update-available"}, {"0.3.10", 37, "up-to-date"},   {"0.3.9", 9999, "up-to-date"},
        {"0.4", 99, "up-to-date"},          {"1.0.0", 1, "update-available"},
    };
    for (const auto& c : cases) {
        release.version = c.version;
        release.build = c.build;
        EXPECT_EQ(state.format_release_response(release)["data"]["state"], c.state) << c.version << "+" << c.build;
    }
}

TEST(Replies, AppInfo)
{
    FakeUpdater updater;
    // Doubled braces are fmt's escape for a single brace; the lone {} takes the platform key.
    EXPECT_EQ(reader_app_info(updater.state).dump(),
              fmt::format(R"({{"data":{{"build":37,"canInAppInstall":false,"platform":"{}","version":"0.3.10"}},)"
                          R"("status":"available"}})",
                          platform_key));
}

TEST(OpenDownload, TargetsWithAndWithoutARelease)
{
    const std::string repo = "https://github.com/tarsel/velm-reader-releases";
    struct Case {
        std::optional<std::string> target;
        std::optional<std::string> language;
        std::string without_release;
        std::string with_release;
    };
    const std::string artifact = "https://dl.velm-reader.app/reader/velm-reader-0.4.0.AppImage";
    // Without a target, or with "installer", the artifact is opened once a release is known and
    // the download page before that. An unknown target acts like "page". The language must be
    // exactly "en" to get the English page; "EN" and "en-US" get the Chinese one.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "https://velm-reader.app/zh/downloads", artifact},
        {"installer", "en", "https://velm-reader.app/en/downloads", artifact},
        {"page", "en", "https://velm-reader.app/en/downloads", "https://velm-reader.app/en/downloads"},
        {"page", "EN", "https://velm-reader.app/zh/downloads", "https://velm-reader.app/zh/downloads"},
        {"whatever", "en-US", "https://velm-reader.app/zh/downloads", "https://velm-reader.app/zh/downloads"},
        {"domestic", "en", "https://velm-reader.cn/#download", "https://velm-reader.cn/#download"},
        {"mirror", "zh", repo + "/releases/latest", repo + "/releases/latest"},
    };
    FakeUpdater updater;
    for (const auto& c : cases) {
        // Emptied for each row, so the comparison also proves that exactly one URL was opened.
        updater.opener->opened.clear();
        EXPECT_EQ(open_update_download(updater.state, c.target, c.language), Json({{"opened", true}}));
        EXPECT_EQ(updater.opener->opened, std::vector<std::string>{c.without_release}) << c.target.value_or("-");
    }
    updater.serve(first, manifest("0.4.0", 40));
    updater.state.check_blocking_with_force(true);
    for (const auto& c : cases) {
        updater.opener->opened.clear();
        open_update_download(updater.state, c.target, c.language);
        EXPECT_EQ(updater.opener->opened, std::vector<std::string>{c.with_release}) << c.target.value_or("-");
    }
    // A failing opener is reported as opened: false in the reply.
    updater.opener->fail = true;
    EXPECT_EQ(open_update_download(updater.state, "page", "zh"), Json({{"opened", false}}));
}

TEST(OpenDownload, SystemOpenerRefusesOtherUrls)
{
    std::vector<std::string> launched;
    // Records the URLs that get past the opener's own check. The final comparison lists one entry,
    // so the refused URL never reached the launcher.
    SystemUpdateBrowserOpener opener([&](const std::string& url) -> Outcome<void> {
        launched.push_back(url);
        return {};
    });
    EXPECT_EQ(opener.open_url("https://evil.example/").error(), "reader.update.url-not-allowed");
    EXPECT_TRUE(opener.open_url("https://velm-reader.cn/#download"));
    EXPECT_EQ(launched, std::vector<std::string>{"https://velm-reader.cn/#download"});
}
