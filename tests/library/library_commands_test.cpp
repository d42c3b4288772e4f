/*
 * Drives the library commands through the table's dispatch and checks the JSON they answer with.
 * SetUp wires one set of services to fakes: embedded samples, scripted dialogs, a scripted HTTP
 * client and folders under a temporary root. The tests send a command name and a body through
 * call, which runs the queued work before it reads the reply, and then look at the shared fakes
 * for what the command did besides answering.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file_io/samples_fake_files.h"
#include "lib/command_table_fakes.h"
#include "lib/commands.h"
#include "library/asset_url_policy.h"
#include "native_window/fake_window.h"
#include "platform/dialogs/fake_dialogs.h"
#include "platform/http/fake_client.h"
#include "support/temp_dir.h"

namespace velm::library {
namespace {

using lib::Json;
using lib::testing::RecordingResponder;

// The library's commands as the page reaches them: through the registered table.
class LibraryCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slugs in the index match the names of the two .velm entries stored after it, so a
        // lookup by slug finds its document.
        auto embedded = std::make_shared<velm::test::FakeEmbeddedFiles>();
        embedded->put("samples/index.json", R"({"samples":[{"slug":"velm-whitepaper","title":"白皮书"},)"
                                            R"({"slug":"velm-whitepaper-en","title":"Whitepaper"}]})");
        embedded->put("samples/velm-whitepaper.velm", velm::test::fake_sample_document("zh"));
        embedded->put("samples/velm-whitepaper-en.velm", velm::test::fake_sample_document("en"));
        services.embedded = embedded;
        services.app = &app;
        services.account = std::make_shared<lib::NoAccount>();
        services.dialogs = dialogs;
        services.library =
            std::make_shared<LibraryState>(std::make_shared<GuardedInner>(), std::make_shared<HttpLibraryTransport>(client));
        // Both folders move under the temporary root before a command can run, so the tests leave
        // the user's own library and bookshelf alone.
        services.library->with_inner([&](LibraryInner& inner) { inner.root_override = root / "Library"; });
        services.files.with_files([&](file_io::Files& f) { f.bookshelf_dir = root / "Bookshelf"; });
        app.add("main");
        lib::register_commands(table, services);
    }

    // The work waits in pool until run_all, so the reply can be read only after that call. The
    // caller defaults to the main window; a test passes another window to be refused.
    Json call(const std::string& command, const Json& body, shell::CallerWindow caller = lib::testing::main_window())
    {
        auto responder = std::make_shared<RecordingResponder>();
        table.dispatch({command, body.dump(), std::move(caller)}, responder);
        pool.run_all();
        return responder->reply();
    }

    // Stays above table, whose initialiser takes it: members are built in the order of their
    // declaration.
    lib::testing::HeldExecutor pool;
    lib::CommandTable table{pool};
    velm::test::FakeApp app;
    std::shared_ptr<dialogs::ScriptedDialogs> dialogs = std::make_shared<dialogs::ScriptedDialogs>();
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    velm::test::TempDir root;
    lib::CommandServices services;
};

TEST_F(LibraryCommands, RefusedCallersGetDeniedWithoutAnyWork)
{
    const Json whitepaper = {{"workSlug", "velm-whitepaper"}, {"lang", "en"}};
    struct Case {
        const char* command;
        Json body;
    } cases[] = {
        {"sync_official_whitepaper", {{"lang", "en"}, {"force", true}}},
        {"open_official_whitepaper", {{"lang", "en"}}},
        {"download_library_asset", whitepaper},
        {"open_library_asset", whitepaper},
        {"save_library_asset", whitepaper},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.body, lib::testing::other_window()), Json({{"status", "denied"}})) << c.command;
    // The fakes record what they are asked for, so empty lists show that the refusal came before
    // any request, save dialog or file selection.
    EXPECT_TRUE(client->requests().empty());
    EXPECT_TRUE(dialogs->save_requests().empty());
    EXPECT_FALSE(services.files.with_files([](file_io::Files& f) { return !f.selections.empty(); }));
}

TEST_F(LibraryCommands, TheWhitepaperOpensAndSavesFromTheBuiltInSample)
{
    auto opened = call("open_library_asset", {{"workSlug", "velm-whitepaper"}, {"lang", "en"}});
    ASSERT_EQ(opened["status"], "available") << opened.dump();
    EXPECT_EQ(opened["data"]["items"][0]["sampleSlug"], "velm-whitepaper-en");
    // The reply names the file by a selection id; the test reaches the bytes by claiming that id.
    auto claim = services.files.claim(opened["data"]["file"]["selectionId"].get<std::string>());
    ASSERT_TRUE(claim);
    EXPECT_EQ(std::string(claim->file.data().begin(), claim->file.data().end()),
              velm::test::fake_sample_document("en"));

    auto official = call("open_official_whitepaper", {{"lang", "zh"}});
    ASSERT_EQ(official["status"], "available") << official.dump();
    EXPECT_EQ(official["data"]["file"]["name"], "velm-whitepaper.velm");

    auto chosen = root / "saved.velm";
    // The dialog's answer has to be scripted before the command that asks for it.
    dialogs->script_save(dialogs::ChosenItem{chosen, "file://" + chosen.string()});
    auto saved = call("save_library_asset", {{"workSlug", "velm-whitepaper"}, {"lang", "zh-CN"}});
    ASSERT_EQ(saved["status"], "available") << saved.dump();
    EXPECT_EQ(velm::test::read_file(chosen), velm::test::fake_sample_document("zh"));
    // The suggested name carries the edition's number and language, unlike the sample's plain name
    // checked above.
    EXPECT_EQ(dialogs->save_requests().at(0).suggested_name, "velm-whitepaper-2.2.0.zh-CN.velm");

    // A built-in edition counts as already downloaded, so the whole test ends without a request.
    auto downloaded = call("download_library_asset", {{"workSlug", "velm-whitepaper"}, {"lang", "en"}});
    EXPECT_EQ(downloaded["data"]["alreadyDownloaded"], true);
    EXPECT_TRUE(client->requests().empty());
}

TEST_F(LibraryCommands, SyncAnswersTheTransportsCode)
{
    // No answer is scripted, so the request for the document fails and the reply carries the
    // network code.
    auto synced = call("sync_official_whitepaper", {{"lang", "en"}});
    EXPECT_EQ(synced["error"]["code"], "reader.library.network-failed") << synced.dump();
    EXPECT_EQ(client->requested_urls(), std::vector<std::string>{whitepaper_document_url()});
}

} // namespace
} // namespace velm::library
