/*
 * Checks how library files are verified, downloaded, opened and saved, with a fake network client
 * and scripted dialogs in place of real ones. The fixture caches a catalogue whose one work takes
 * its size and digest from good_copy, so a scripted body passes or fails by how it compares with
 * that text. The helpers run the commands on the fixture's shared state and file broker, and the
 * tests then look at the JSON reply, the copy on disk, the shelf and the requested URLs. Opening
 * and saving need a verified copy or a built-in sample, so Saving downloads one in its own SetUp.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_io/bookshelf.h"
#include "library/asset_url_policy.h"
#include "library/catalog_pipeline.h"
#include "library/library_assets.h"
#include "library/library_fixture.h"
#include "platform/dialogs/fake_dialogs.h"

namespace velm::library {
namespace {

using nlohmann::json;
using test::velm_text;

// The catalogue's size and digest are computed from this text, so it can be changed without
// touching any expected value.
const std::string good_copy = velm_text("field notes, chinese edition");
const std::string file_name = "field-notes.zh.velm";
const std::string overseas_url = test::overseas_prefix + file_name;
const std::string domestic_url = test::domestic_prefix + file_name;
const std::string fallback_url = "https://github.com/tarsel/velm-assets/releases/download/field-notes/" + file_name;

// The cached work has a Chinese edition and no English one, so asking for field-notes in "en" is a
// valid language with no edition behind it.
class Assets : public test::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        json edition = {{"fileName", file_name},
                        {"bytes", good_copy.size()},
                        {"sha256", test::digest_text(good_copy)},
                        {"urls", {{"overseas", overseas_url}, {"domestic", domestic_url}, {"githubFallback", fallback_url}}}};
        json work = {{"workSlug", "field-notes"},
                     {"title", {{"zh-CN", "田野笔记"}, {"en", "Field Notes"}}},
                     {"editions", {{"zh-CN", edition}}}};
        // Commands find the work in this cache, which is why the URL lists expected below hold
        // asset requests and no catalogue request.
        write_cache(test::document_json(json::array({work})));
    }

    // The region comes first because it is the argument the tests vary most often; it decides
    // which of the edition's URLs is asked first.
    json download(std::string_view region = "overseas", std::string_view slug = "field-notes",
                  std::string_view lang = "zh-CN")
    {
        return download_library_asset(state, files, slug, lang, region, loader());
    }
    json open(std::string_view slug = "field-notes", std::string_view lang = "zh-CN")
    {
        return open_library_asset(state, files, slug, lang, "overseas", loader());
    }
    // The window label "main" is what the dialog request is later expected to carry as its parent.
    json save(std::string_view slug = "field-notes", std::string_view lang = "zh-CN")
    {
        return save_library_asset(shell::CallerWindow{"main", std::nullopt}, state, files, dialogs, slug, lang,
                                  "overseas", loader());
    }

    // Follows symbolic links and looks at the name alone, so it says nothing about the content of
    // the copy.
    bool copy_exists() const { return std::filesystem::exists(folder / file_name); }
    std::vector<file_io::BookshelfPublicItem> shelf() const { return file_io::list_bookshelf_public(files); }

    dialogs::ScriptedDialogs dialogs;
};

// Compared with the whole reply, so an extra field such as an error or data would fail the test.
const json cancelled_reply = {{"status", "cancelled"}};

// Gives "" when the reply has no error, so a command that unexpectedly succeeds shows up as an
// empty code instead of throwing.
std::string code_of(const json& reply) { return reply.value("error", json::object()).value("code", ""); }

// Apart from the last two rows, each digest matches its bytes, so a refusal there has to come from
// the size or the header. The three-byte row, for example, has a correct digest and is still
// answered with the size limit.
TEST(VerifyPayload, ChecksSizeThenHeaderThenDigest)
{
    const std::string ok = velm_text("body");
    // The body alone is 16'777'213 characters; four more bytes from velm_text bring it to
    // 16'777'217, one over the limit.
    std::string huge = velm_text(std::string(16'777'216 - 3, 'x'));
    std::string upper = test::digest_text(ok);
    // The cast to unsigned char is needed because toupper is undefined for negative values. The
    // result is the same digest in value, which shows that the comparison is case-sensitive.
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string bytes;
        std::string digest;
        const char* code; // empty: verifies
    } cases[] = {
        {"verifies", ok, test::digest_text(ok), ""},
        {"three bytes", "PK\x03", test::digest_text("PK\x03"), "reader.library.size-limit"},
        {"one byte over 16 MiB", huge, test::digest_text(huge), "reader.library.size-limit"},
        {"not a ZIP", "%PDF-1.7", test::digest_text("%PDF-1.7"), "reader.library.container-invalid"},
        {"other digest", ok, test::digest_text(ok + "x"), "reader.library.integrity-mismatch"},
        {"upper-case digest", ok, upper, "reader.library.integrity-mismatch"},
    };
    for (const auto& c : cases) {
        // The span only views the bytes of c, which outlive the call; nothing is copied here.
        auto verified = verify_velm_payload(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                                      c.bytes.size()),
                                            c.digest);
        // In the other branch a payload that wrongly verifies is compared as "" with the expected
        // code, so error() is not read from a result that holds none.
        if (*c.code == '\0')
            EXPECT_TRUE(verified) << c.name;
        else
            EXPECT_EQ(verified ? "" : verified.error(), c.code) << c.name;
    }
}

TEST_F(Assets, DownloadWritesAVerifiedPrivateCopyAndRecordsIt)
{
    client->answer(overseas_url, 200, good_copy);
    auto reply = download();
    // Stops here on failure and prints the whole reply, because the lines below index into data
    // and items that a failed reply need not have.
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["alreadyDownloaded"], false);
    EXPECT_EQ(reply["data"]["work"]["editions"]["zh-CN"]["downloaded"], true);
    ASSERT_EQ(reply["data"]["items"].size(), 1u);
    EXPECT_EQ(reply["data"]["items"][0]["fileName"], file_name);
    EXPECT_EQ(reply["data"]["items"][0]["title"], "田野笔记");
    EXPECT_EQ(velm::test::read_file(folder / file_name), good_copy);
    struct stat info {};
    ASSERT_EQ(::stat((folder / file_name).c_str(), &info), 0);
    // Masks out the file type bits and compares the permissions exactly: read and write for the
    // owner, nothing for group or others. A file made with the common default of 0644 would fail.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The second download finds the copy: no request, the path recorded again.
    client->clear_requests();
    reply = download();
    EXPECT_EQ(reply["data"]["alreadyDownloaded"], true);
    EXPECT_TRUE(client->requested_urls().empty());
    // The same path recorded twice leaves one entry on the shelf, not two.
    EXPECT_EQ(shelf().size(), 1u);
}

TEST_F(Assets, ABodyThatFailsItsChecksIsNeverKept)
{
    // The rows also fix the order of the checks. "PK" has a wrong digest too but is answered with
    // the size limit, and the HTML page has a wrong digest too but is answered as an invalid
    // container, so size and header come before the digest.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::map<std::string, std::string> headers;
        const char* code;
    } cases[] = {
        {"wrong digest", 200, velm_text("something else"), {}, "reader.library.integrity-mismatch"},
        {"too small", 200, "PK", {}, "reader.library.size-limit"},
        {"too big", 200, velm_text(std::string(16'777'216, 'x')), {}, "reader.library.size-limit"},
        {"not a ZIP", 200, "<html>not here</html>", {}, "reader.library.container-invalid"},
        {"redirect off the allow-list", 302, "", {{"location", "https://evil.example/" + file_name}},
         "reader.library.http-failed"},
    };
    // Only the overseas URL is given, so each case's answer is the last one.
    json edition = {{"fileName", file_name},
                    {"bytes", good_copy.size()},
                    {"sha256", test::digest_text(good_copy)},
                    {"urls", {{"overseas", overseas_url}}}};
    write_cache(test::document_json(
        json::array({{{"workSlug", "field-notes"}, {"title", {{"en", "Field Notes"}}}, {"editions", {{"zh-CN", edition}}}}})));
    for (const auto& c : cases) {
        // Starts each case with an empty request list; otherwise the comparison with a single URL
        // below would fail from the second case on.
        fresh_network();
        client->answer(overseas_url, c.status, c.body, c.headers);
        auto reply = download();
        EXPECT_EQ(reply["status"], "failed") << c.name;
        EXPECT_EQ(code_of(reply), c.code) << c.name;
        EXPECT_FALSE(copy_exists()) << c.name;
        EXPECT_TRUE(shelf().empty()) << c.name;
        // The refused redirect target is never asked.
        EXPECT_EQ(client->requested_urls(), std::vector<std::string>{overseas_url}) << c.name;
    }
}

// The region swaps the first two URLs, and the fallback stays last in both orders.
TEST_F(Assets, UrlsAreTriedInTheRegionsOrderAndTheLastFailureIsAnswered)
{
    struct Case {
        const char* region;
        std::vector<std::string> order;
    } cases[] = {
        {"overseas", {overseas_url, domestic_url, fallback_url}},
        {"domestic", {domestic_url, overseas_url, fallback_url}},
    };
    for (const auto& c : cases) {
        fresh_network();
        // The three URLs fail in different ways: a wrong digest, then a 404, then no connection.
        // The code in the reply therefore tells which failure was kept.
        client->answer(c.order[0], 200, velm_text("wrong"));
        client->answer(c.order[1], 404);
        // The third URL has no answer: the host cannot be reached.
        auto reply = download(c.region);
        EXPECT_EQ(code_of(reply), "reader.library.network-failed") << c.region;
        EXPECT_EQ(client->requested_urls(), c.order) << c.region;
        EXPECT_FALSE(copy_exists());
    }
}

TEST_F(Assets, DomesticRegionFallsBackToTheOverseasBodyAfterAWrongDigest)
{
    client->answer(domestic_url, 200, velm_text("tampered"));
    client->answer(overseas_url, 200, good_copy);
    auto reply = download("domestic");
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    // The fallback URL is missing from the list because the search ends at the first body that
    // passes its checks.
    EXPECT_EQ(client->requested_urls(), (std::vector<std::string>{domestic_url, overseas_url}));
    EXPECT_EQ(velm::test::read_file(folder / file_name), good_copy);
}

// The counterpart of the refused redirect above: here the target host is accepted, and both hops
// appear in the request list in order.
TEST_F(Assets, ARedirectToTheCodeHostsMirrorIsFollowed)
{
    const std::string mirror = "https://objects.githubusercontent.com/release/" + file_name;
    client->answer(overseas_url, 302, "", {{"location", mirror}});
    client->answer(mirror, 200, good_copy);
    auto reply = download();
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(client->requested_urls(), (std::vector<std::string>{overseas_url, mirror}));
    EXPECT_EQ(velm::test::read_file(folder / file_name), good_copy);
}

TEST_F(Assets, ATamperedCopyCountsAsAbsentAndIsReplaced)
{
    client->answer(overseas_url, 200, good_copy);
    ASSERT_EQ(download()["status"], "available");
    // Establishes that the intact copy is seen as downloaded, so that the false below can be put
    // down to the changed byte.
    ASSERT_EQ(build_public_work(*resolve_catalog_work(state, "field-notes", "overseas", loader()), folder, state,
                                loader())
                  .editions.zh_cn->downloaded,
              true);

    std::string tampered = good_copy;
    // Flips one bit in the last byte. Size and leading bytes stay as they were, so only the digest
    // can reveal the change.
    tampered.back() ^= 0x01;
    velm::test::write_file(folder / file_name, tampered);
    auto work = *resolve_catalog_work(state, "field-notes", "overseas", loader());
    EXPECT_FALSE(build_public_work(work, folder, state, loader()).editions.zh_cn->downloaded);
    EXPECT_EQ(code_of(open()), "reader.library.not-downloaded");
    EXPECT_EQ(code_of(save()), "reader.library.not-downloaded");
    // The copy is verified before the user is asked for a place to save it, so no dialog was
    // shown.
    EXPECT_TRUE(dialogs.save_requests().empty());

    // No new answer is scripted: the one given at the start of the test serves this second request
    // as well.
    auto reply = download();
    EXPECT_EQ(reply["data"]["alreadyDownloaded"], false);
    EXPECT_EQ(velm::test::read_file(folder / file_name), good_copy);
}

// The link leads to bytes with the right size and digest, so it is refused for being a link and
// not for its content.
TEST_F(Assets, ALinkToAValidCopyIsNotADownload)
{
    auto elsewhere = root / "elsewhere.velm";
    velm::test::write_file(elsewhere, good_copy);
    std::filesystem::create_symlink(elsewhere, folder / file_name);
    auto work = *resolve_catalog_work(state, "field-notes", "overseas", loader());
    EXPECT_FALSE(build_public_work(work, folder, state, loader()).editions.zh_cn->downloaded);
    EXPECT_EQ(code_of(open()), "reader.library.not-downloaded");

    client->answer(overseas_url, 200, good_copy);
    // A good body is ready on the network, so the refusal concerns the destination. The link is
    // neither replaced nor followed for writing, as the next two checks confirm.
    EXPECT_EQ(code_of(download()), "reader.library.storage-unsafe");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / file_name));
    EXPECT_EQ(velm::test::read_file(elsewhere), good_copy);
}

TEST_F(Assets, OpenStagesTheVerifiedCopyForOneClaim)
{
    client->answer(overseas_url, 200, good_copy);
    ASSERT_EQ(download()["status"], "available");
    auto reply = open();
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["file"]["name"], file_name);
    EXPECT_EQ(reply["data"]["items"].size(), 1u);
    std::string id = reply["data"]["file"]["selectionId"];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(id.rfind("library-", 0), 0u) << id;

    auto claim = files.claim(id);
    ASSERT_TRUE(claim);
    EXPECT_EQ(std::string(claim->file.data().begin(), claim->file.data().end()), good_copy);
    EXPECT_EQ(claim->file.path, folder / file_name);
    // The first claim used the id up, so a second one finds nothing.
    EXPECT_FALSE(files.claim(id)) << "a selection is claimed once";
}

TEST_F(Assets, TheBuiltInSampleStandsInForItsEditionWithoutNetwork)
{
    // Without the cache file the whitepaper must still be found, and the empty request list below
    // shows that no catalogue was fetched for it.
    std::filesystem::remove(folder / "catalog-cache-v2.json");
    auto reply = download("overseas", "velm-whitepaper", "en");
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["alreadyDownloaded"], true);
    EXPECT_EQ(reply["data"]["work"]["editions"]["en"]["builtIn"], true);
    ASSERT_EQ(reply["data"]["items"].size(), 1u);
    EXPECT_EQ(reply["data"]["items"][0]["sampleSlug"], "velm-whitepaper-en");
    EXPECT_TRUE(client->requested_urls().empty());
    // The sample is served from the application's own data: the shelf entry carries a sample slug
    // and no file appears in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "velm-whitepaper-2.2.0.en.velm"));

    // The regional spelling "en-US" selects the same edition as "en" did in the download.
    auto opened = open("velm-whitepaper", "en-US");
    ASSERT_EQ(opened["status"], "available") << opened.dump();
    EXPECT_EQ(claim_text(opened["data"]["file"]["selectionId"]), samples["velm-whitepaper-en"]);
}

// The edition names a sample, but its digest is that of good_copy. The name alone is not enough,
// so the edition behaves like an ordinary download and its shelf entry has no sample slug.
TEST_F(Assets, ASampleWhoseDigestDiffersMustBeDownloaded)
{
    json edition = {{"fileName", file_name},
                    {"bundledSampleSlug", "velm-whitepaper"},
                    {"bytes", good_copy.size()},
                    {"sha256", test::digest_text(good_copy)},
                    {"urls", {{"overseas", overseas_url}}}};
    write_cache(test::document_json(
        json::array({{{"workSlug", "field-notes"}, {"title", {{"en", "Field Notes"}}}, {"editions", {{"zh-CN", edition}}}}})));
    EXPECT_EQ(code_of(open()), "reader.library.not-downloaded");

    client->answer(overseas_url, 200, good_copy);
    auto reply = download();
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["alreadyDownloaded"], false);
    EXPECT_EQ(reply["data"]["work"]["editions"]["zh-CN"]["builtIn"], false);
    EXPECT_EQ(reply["data"]["work"]["editions"]["zh-CN"]["downloaded"], true);
    EXPECT_FALSE(reply["data"]["items"][0].contains("sampleSlug"));
}

// The catalogue offers an edition that has not been downloaded. For field-notes that would be
// answered with not-downloaded, but the whitepaper opens the built-in sample instead, and nothing
// is recorded on the shelf.
TEST_F(Assets, WhitepaperOpenFallsBackToTheSampleWhenTheNewerEditionIsMissing)
{
    json edition = {{"fileName", "velm-whitepaper-2.3.0.en.velm"},
                    {"bytes", 100},
                    {"sha256", test::digest_of('e')},
                    {"urls", {{"overseas", "https://dl.velm-reader.app/whitepaper/2.3.0/velm-whitepaper-2.3.0.en.velm"}}}};
    write_cache(test::document_json(json::array(
        {{{"workSlug", "velm-whitepaper"}, {"title", {{"en", "Whitepaper"}}}, {"editions", {{"en", edition}}}}})));
    auto reply = open("velm-whitepaper", "en");
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_TRUE(reply["data"]["items"].empty());
    EXPECT_TRUE(shelf().empty());
    EXPECT_EQ(claim_text(reply["data"]["file"]["selectionId"]), samples["velm-whitepaper-en"]);
    EXPECT_TRUE(client->requested_urls().empty());

    // With the sample gone as well there is nothing left to open, and the error names the sample,
    // not the missing download.
    samples.erase("velm-whitepaper-en");
    EXPECT_EQ(code_of(open("velm-whitepaper", "en")), "reader.native-sample-unavailable");
}

// Arguments are not trimmed, so the trailing space makes the slug invalid. "fr" is not a known
// language, while "en" is known and merely absent from this work, hence two different codes.
TEST_F(Assets, CommandArgumentsAreCheckedBeforeAnyWork)
{
    struct Case {
        const char* slug;
        const char* lang;
        const char* code;
    } cases[] = {
        {"field-notes ", "zh-CN", "reader.library.slug-invalid"},
        {"Field-notes", "zh-CN", "reader.library.slug-invalid"},
        {"", "zh-CN", "reader.library.slug-invalid"},
        {"field-notes", "fr", "reader.library.edition-invalid"},
        {"field-notes", "en", "reader.library.edition-not-found"},
        {"unknown-work", "en", "reader.library.asset-not-found"},
    };
    // The three commands must agree on the code for the same arguments.
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(download("overseas", c.slug, c.lang)), c.code) << c.slug << " " << c.lang;
        EXPECT_EQ(code_of(open(c.slug, c.lang)), c.code) << c.slug << " " << c.lang;
        EXPECT_EQ(code_of(save(c.slug, c.lang)), c.code) << c.slug << " " << c.lang;
    }
    EXPECT_TRUE(dialogs.save_requests().empty());
}

class Saving : public Assets {
protected:
    void SetUp() override
    {
        Assets::SetUp();
        client->answer(overseas_url, 200, good_copy);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no saving test runs
        // without a verified copy.
        ASSERT_EQ(download()["status"], "available");
    }
    // Initialised while the fixture is constructed, before SetUp runs, so root has to be set by
    // the base class's construction.
    std::filesystem::path chosen = root / "chosen.velm";
    dialogs::SaveResult chosen_item() const { return dialogs::ChosenItem{chosen, "file://" + chosen.string()}; }
};

TEST_F(Saving, WritesTheVerifiedBytesWhereTheUserChose)
{
    dialogs.script_save(chosen_item());
    auto reply = save();
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["writtenBytes"], good_copy.size());
    EXPECT_EQ(reply["data"]["handoff"], "native-library-save");
    EXPECT_EQ(velm::test::read_file(chosen), good_copy);
    auto requests = dialogs.save_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.title, "VELM Reader — Save .velm");
    EXPECT_EQ(request.suggested_name, file_name);
    EXPECT_EQ(request.filter.name, "VELM");
    EXPECT_EQ(request.filter.extension, "velm");
    EXPECT_EQ(request.parent, "main");
    // The one entry is from the download in SetUp.
    EXPECT_EQ(shelf().size(), 1u) << "saving records nothing";
    // Succeeds only when no dialog is marked as open, and marks one itself; the test ends here, so
    // it is not taken back.
    EXPECT_TRUE(files.try_begin_dialog()) << "the dialog flag is down again";
}

// A missing local path counts as a cancellation, not as an error, and so does a choice made after
// the broker was cleared, even though the dialog returned a usable path.
TEST_F(Saving, CancelledWhenDismissedBusyOrTheBrokerWasCleared)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"dismissed", [&] { dialogs.script_save(dialogs::SaveResult{}); }},
        {"not a local file",
         [&] { dialogs.script_save(dialogs::ChosenItem{std::nullopt, "sftp://host/chosen.velm"}); }},
        {"broker cleared during the dialog",
         [&] {
             // This callback runs later, inside save(), when arrange has already returned. It
             // reaches files and chosen_item through the fixture alone, so it refers to nothing
             // that has ended.
             dialogs.script_save([&](const dialogs::SaveRequest&) {
                 files.clear();
                 return chosen_item();
             });
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(save(), cancelled_reply) << c.name;
        EXPECT_FALSE(std::filesystem::exists(chosen)) << c.name;
        EXPECT_TRUE(files.try_begin_dialog()) << c.name;
        // Takes back the mark set by the check above; left in place, it would cancel the next case
        // for the wrong reason.
        files.finish_dialog();
    }

    // Another dialog on screen: cancelled at once, no second dialog.
    auto before = dialogs.save_requests().size();
    // The test itself plays the other dialog by holding the mark while save() runs.
    ASSERT_TRUE(files.try_begin_dialog());
    EXPECT_EQ(save(), cancelled_reply);
    EXPECT_EQ(dialogs.save_requests().size(), before);
    files.finish_dialog();
}

TEST_F(Saving, AWriteFailureIsASaveFailure)
{
    dialogs.script_save(chosen_item());
    // The last argument replaces the function that writes the file. The dialog must still yield a
    // path, or the command would end as cancelled before reaching it.
    auto reply = save_library_asset(
        shell::CallerWindow{"main", std::nullopt}, state, files, dialogs, "field-notes", "zh-CN", "overseas",
        loader(), [](const std::filesystem::path&, std::span<const std::uint8_t>) -> file_io::WriteResult {
            return std::unexpected(file_io::WriteError{28, "disk full"});
        });
    EXPECT_EQ(code_of(reply), "reader.native-save-failed");
}

} // namespace
} // namespace velm::library
