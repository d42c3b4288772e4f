/*
 * Exercises the commands that answer the page with JSON: fetching the index, downloading a
 * verified document to open or save, and launching the hub website. Network and dialogs are
 * scripted, while FileState and the temporary directory are real, so the tests can check both the
 * reply and what was staged or written. A download is verified first; then the mode either stages
 * a selection for a later claim or asks for a save path. The dialog flag in FileState is shared
 * state, and a save has to leave it released unless another dialog held it before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_io/reply.h"
#include "hub/hub_commands.h"
#include "hub_fixtures.h"
#include "platform/dialogs/fake_dialogs.h"
#include "support/temp_dir.h"

namespace velm::hub {
namespace {

using namespace velm::hub::test;

// Has to stay the digest of zip_body() with its default tail: if that text changes, the downloads
// served by serve_document() end in a digest mismatch.
const std::string body_digest = "a82dadfc518856b76b77a0a3d33c29d1e41b5dd411e8f54b4c965a9098373e2f";

class HubCommands : public ::testing::Test {
protected:
    FakeNetwork network;
    // Declared after network because the transport's client factory keeps a pointer to it; members
    // are built in this order and destroyed in reverse.
    HttpHubTransport transport = network.transport();
    file_io::FileState files;
    dialogs::ScriptedDialogs dialogs;
    velm::test::TempDir dir;
    shell::CallerWindow caller{"main", "velm-reader://localhost/"};

    DownloadArgs args(std::optional<std::string> mode = std::nullopt)
    {
        return DownloadArgs{primary, fallback, "work.velm", body_digest, std::move(mode)};
    }

    void serve_document() { network.client->answer(primary, 200, zip_body()); }

    static dialogs::SaveResult chosen(const std::filesystem::path& path)
    {
        return dialogs::ChosenItem{path, "file://" + path.string()};
    }
};

TEST_F(HubCommands, FetchIndexReplies)
{
    network.client->answer(index_url, 200, R"({"schema":"velm.hub.index/1","assets":[]})");
    EXPECT_EQ(fetch_hub_index(transport),
              (Json{{"status", "available"}, {"data", {{"index", {{"schema", "velm.hub.index/1"}, {"assets", Json::array()}}}}}}));

    // No answer is scripted here, so the request fails as a connection would, and the reply
    // carries the offline code without any data member.
    FakeNetwork offline;
    auto unreachable = offline.transport();
    EXPECT_EQ(fetch_hub_index(unreachable).dump(), R"({"error":{"code":"reader.hub.offline"},"status":"failed"})");
}

TEST_F(HubCommands, OpenStagesAClaimableSelection)
{
    serve_document();
    Json reply = download_hub_asset_verified(caller, files, dialogs, transport, args());
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["sha256"], body_digest);
    EXPECT_EQ(reply["data"]["bytes"], zip_body().size());
    EXPECT_EQ(reply["data"]["file"]["name"], "work.velm");
    // The reply hands out an id and not the content; the bytes are fetched by claiming that id.
    const std::string id = reply["data"]["file"]["selectionId"];
    EXPECT_TRUE(id.starts_with("library-")) << id;

    auto claim = files.claim(id);
    ASSERT_TRUE(claim);
    EXPECT_EQ(std::string(claim->file.data().begin(), claim->file.data().end()), zip_body());
    EXPECT_FALSE(claim->file.path);
    EXPECT_FALSE(files.claim(id)) << "a selection is claimed once";
    EXPECT_TRUE(dialogs.save_requests().empty());
}

TEST_F(HubCommands, FailedDownloadStagesNothing)
{
    // The body still begins with the ZIP signature, so it passes the container check and fails on
    // its digest. Save mode is used on purpose: the empty request list below shows that no dialog
    // opens before verification has succeeded.
    network.client->answer(primary, 200, zip_body("tampered"));
    Json reply = download_hub_asset_verified(caller, files, dialogs, transport, args("save"));
    EXPECT_EQ(reply.dump(), R"({"error":{"code":"reader.hub.sha256-mismatch"},"status":"failed"})");
    EXPECT_TRUE(dialogs.save_requests().empty());
    EXPECT_TRUE(files.with_files([](file_io::Files& f) { return f.selections.empty(); }));
}

TEST_F(HubCommands, SaveWritesTheChosenFile)
{
    serve_document();
    const auto target = dir / "saved.velm";
    dialogs.script_save(chosen(target));
    Json reply = download_hub_asset_verified(caller, files, dialogs, transport, args("save"));
    EXPECT_EQ(reply, (Json{{"status", "available"},
                           {"data", {{"writtenBytes", zip_body().size()}, {"sha256", body_digest}, {"handoff", "native-hub-save"}}}}));
    EXPECT_EQ(velm::test::read_file(target), zip_body());

    const auto requests = dialogs.save_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.title, "VELM Reader — Save .velm");
    EXPECT_EQ(request.suggested_name, "work.velm");
    EXPECT_EQ(request.filter.name, "VELM");
    EXPECT_EQ(request.filter.extension, "velm");
    EXPECT_EQ(request.parent, "main");
    // An empty result would mean that a dialog still counts as open. The call takes the flag
    // itself, which does no harm as the test ends here.
    EXPECT_FALSE(files.try_begin_dialog() == std::nullopt) << "the dialog flag is cleared";
}

TEST_F(HubCommands, SaveThatDoesNotHappenIsCancelled)
{
    const auto target = dir / "saved.velm";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"dismissed", [&] { dialogs.script_save(dialogs::SaveResult{}); }},
        {"not a local path", [&] { dialogs.script_save(dialogs::ChosenItem{std::nullopt, "sftp://host/x.velm"}); }},
        {"page disposed meanwhile",
         [&] {
             // The user does choose a valid local path, but the file state is cleared while the
             // dialog is open. The save has to notice this after the dialog returns, or it would
             // write a file for a page that is gone.
             dialogs.script_save([&](const dialogs::SaveRequest&) -> dialogs::SaveResult {
                 files.clear();
                 return chosen(target);
             });
         }},
    };
    for (const auto& c : cases) {
        // The fake network is new for each case, while files and dialogs are carried over from one
        // case to the next.
        FakeNetwork fresh;
        fresh.client->answer(primary, 200, zip_body());
        auto fresh_transport = fresh.transport();
        c.arrange();
        EXPECT_EQ(download_hub_asset_verified(caller, files, dialogs, fresh_transport, args("save")),
                  file_io::cancelled())
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
        auto generation = files.try_begin_dialog();
        EXPECT_TRUE(generation) << c.name << ": the dialog flag is cleared";
        // Releases the flag taken by the probe above. If it stayed set, the next case would be
        // cancelled for a busy dialog and never reach its scripted answer.
        files.finish_dialog();
    }
}

TEST_F(HubCommands, SaveWhileAnotherDialogIsOpenIsCancelledAtOnce)
{
    serve_document();
    // Plays the part of another open dialog by holding the flag for the rest of the test.
    ASSERT_TRUE(files.try_begin_dialog());
    EXPECT_EQ(download_hub_asset_verified(caller, files, dialogs, transport, args("save")), file_io::cancelled());
    EXPECT_TRUE(dialogs.save_requests().empty());
    // The other dialog still holds the flag.
    EXPECT_FALSE(files.try_begin_dialog());
}

TEST_F(HubCommands, FailedWriteAnswersTheSaveFailure)
{
    serve_document();
    // The parent directory is never created, so the download verifies and the dialog answers, but
    // the write itself fails.
    dialogs.script_save(chosen(dir / "missing-dir" / "saved.velm"));
    Json reply = download_hub_asset_verified(caller, files, dialogs, transport, args("save"));
    EXPECT_EQ(reply, file_io::failed("reader.native-save-failed"));
}

// The mode is compared with case: "SAVE" is not "save", so the document is staged as if no mode
// had been given.
TEST_F(HubCommands, ModeOtherThanSaveOpens)
{
    serve_document();
    Json reply = download_hub_asset_verified(caller, files, dialogs, transport, args("SAVE"));
    EXPECT_TRUE(reply["data"].contains("file")) << reply.dump();
    EXPECT_TRUE(dialogs.save_requests().empty());
}

TEST(HubWebsite, OpensTheHubSiteAndReportsTheLauncher)
{
    std::string asked;
    EXPECT_EQ(open_hub_website([&](std::string_view url) -> std::expected<void, std::string> {
                  asked = url;
                  return {};
              }),
              (Json{{"opened", true}}));
    EXPECT_EQ(asked, "https://hub.velm-reader.app");
    EXPECT_EQ(open_hub_website([](std::string_view) -> std::expected<void, std::string> {
                  return std::unexpected(std::string("reader.external-link-unavailable"));
              }).dump(),
              R"({"error":{"code":"reader.external-link-unavailable"},"opened":false})");
}

// Covers a non-zero exit, death by signal and a program that does not exist. The last refused
// command, plain "sh", would exit with 0 if it were found, so its refusal shows that the program
// is not looked up through PATH.
TEST(HubWebsite, OpenerCountsOnlyAZeroExit)
{
    EXPECT_TRUE(run_opener({"/bin/sh", "-c", "exit 0", "https://hub.velm-reader.app"}));
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/bin/sh", "-c", "exit 3"}, std::vector<std::string>{"/bin/sh", "-c", "kill -9 $$"},
          std::vector<std::string>{"/nonexistent/opener", "x"}, std::vector<std::string>{"sh", "-c", "exit 0"}})
        EXPECT_FALSE(run_opener(argv)) << argv[0] << " " << argv.back();
    // Standard input is empty, so a reader of it ends at once.
    EXPECT_TRUE(run_opener({"/bin/sh", "-c", "read line; test -z \"$line\""}));
}

} // namespace
} // namespace velm::hub
