/*
 * Drives DownloadSaver through a download's life with scripted dialogs and a recording event sink.
 * stage hands out a path in the staging folder; finish asks for a destination, writes there and
 * reports the ending. The tests play the web view's part by writing the staged file between the
 * two calls. Endings are judged by the events recorded for the URL, the target on disk, the dialog
 * requests and what is left in the staging folder. The last test covers how suggested names are
 * cut down to plain file names.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "file_io/download_saver.h"
#include "platform/dialogs/fake_dialogs.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

namespace fs = std::filesystem;
using dialogs::ScriptedDialogs;

// Keeps the parsed payloads in the order they arrive. Both methods take the mutex, so emit may run
// on a different thread from the one that calls states.
class Recorder final : public ipc::EventSink {
public:
    void emit(const std::string& name, const std::string& payload_json) override
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(name, download_event);
        events.push_back(nlohmann::json::parse(payload_json));
    }
    // Filtering by URL lets one recorder serve several downloads, and the returned order is the
    // order of emission.
    std::vector<std::string> states(const std::string& url)
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (event.at("url") == url)
                out.push_back(event.at("state"));
        }
        return out;
    }
    std::mutex mutex;
    std::vector<nlohmann::json> events;
};

// dir comes first because the initialiser of staging uses it. Members are destroyed in reverse
// order, so dir also outlives the others.
struct Rig {
    test::TempDir dir;
    fs::path staging = dir / "staging";
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<Recorder> events = std::make_shared<Recorder>();

    Rig() { fs::create_directory(staging); }

    // The saver shares the dialogs and the recorder with the rig, so a test can still script and
    // inspect them after handing them over. The writer is a parameter so that a test can force a
    // write to fail.
    DownloadSaver saver(DownloadWriter write = write_atomic_original)
    {
        return DownloadSaver(staging, dialogs, events, "main", std::move(write));
    }

    bool staging_empty() const { return fs::is_empty(staging); }
};

const std::string url = "blob:velm-reader://localhost/8c1f";

TEST(DownloadSaver, WritesTheDownloadWhereTheUserChoseAndLeavesNoStagingFile)
{
    Rig rig;
    auto saver = rig.saver();
    auto staged = saver.stage(url);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->parent_path(), rig.staging);
    test::write_file(*staged, "{\"a\":1}\n");
    const auto target = rig.dir / "out" / "velm.lock";
    fs::create_directory(rig.dir / "out");
    test::write_file(target, "older content that is replaced");
    // The answer has to be scripted before finish, because that call is what opens the dialog.
    rig.dialogs->script_save(dialogs::ChosenItem{target, "file://" + target.string()});

    saver.finish(url, *staged, "velm.lock", true);

    EXPECT_EQ(test::read_file(target), "{\"a\":1}\n");
    // Comparing the whole list also rules out a repeated event or a second ending.
    EXPECT_EQ(rig.events->states(url), (std::vector<std::string>{"started", "saved"}));
    EXPECT_TRUE(rig.staging_empty());
    ASSERT_EQ(rig.dialogs->save_requests().size(), 1u);
    const auto asked = rig.dialogs->save_requests().front();
    EXPECT_EQ(asked.suggested_name, "velm.lock");
    // The filter follows the extension of the suggested name: "velm.lock" gives "lock".
    EXPECT_EQ(asked.filter.extension, "lock");
    EXPECT_EQ(asked.parent, "main");
    // Only the chosen file is in its folder: the write left no temporary sibling.
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir / "out"), fs::directory_iterator()), 1);
}

TEST(DownloadSaver, ReportsEveryOtherEndingWithoutWritingAnything)
{
    // Each row departs from a successful download in one respect. A false answer_dialog leaves the
    // dialog without a scripted answer, which counts as dismissed. The second row scripts an
    // answer although none should be asked for.
    const struct {
        const char* label;
        bool complete;
        bool answer_dialog;
        bool chosen_is_local;
        bool write_fails;
        std::string expected;
    } cases[] = {
        {"dialog dismissed", true, false, true, false, "cancelled"},
        {"web view reported a failure", false, true, true, false, "failed"},
        {"chosen place is not a local file", true, true, false, false, "failed"},
        {"the write failed", true, true, true, true, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        const auto target = rig.dir / "chosen.json";
        // Rows that do not ask for a failure go through the real writer, so a write that should
        // not happen would create the target and be caught below.
        auto saver = rig.saver([&](const fs::path& path, std::span<const std::uint8_t> data) -> WriteResult {
            if (c.write_fails)
                return std::unexpected(WriteError{EACCES, {}});
            return write_atomic_original(path, data);
        });
        auto staged = saver.stage(url);
        ASSERT_TRUE(staged);
        test::write_file(*staged, "bytes");
        if (c.answer_dialog) {
            rig.dialogs->script_save(c.chosen_is_local ? dialogs::ChosenItem{target, "file://" + target.string()}
                                                       : dialogs::ChosenItem{std::nullopt, "sftp://host/x.json"});
        }
        saver.finish(url, *staged, "x.json", c.complete);
        EXPECT_EQ(rig.events->states(url), (std::vector<std::string>{"started", c.expected}));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(rig.staging_empty());
        // A download the web view reports as failed ends before the user is asked for a place; the
        // other rows ask exactly once.
        EXPECT_EQ(rig.dialogs->save_requests().size(), c.complete ? 1u : 0u);
    }
}

TEST(DownloadSaver, RefusesAStagedDownloadOverTheLimitAndAStagingFolderThatIsGone)
{
    Rig rig;
    auto saver = rig.saver();
    auto staged = saver.stage(url);
    ASSERT_TRUE(staged);
    // Growing the file by resizing reaches one byte over the limit without writing that much data.
    fs::resize_file(*staged, download_limit + 1);
    rig.dialogs->script_save(dialogs::ChosenItem{rig.dir / "big.bin", ""});
    saver.finish(url, *staged, "big.bin", true);
    EXPECT_EQ(rig.events->states(url), (std::vector<std::string>{"started", "failed"}));
    // An answer was scripted but not requested, which shows that the size is checked before the
    // dialog opens.
    EXPECT_TRUE(rig.dialogs->save_requests().empty());
    EXPECT_FALSE(fs::exists(rig.dir / "big.bin"));

    fs::remove_all(rig.staging);
    // A different URL keeps these events apart from those of the first download. Here "failed"
    // comes without a "started", since staging itself did not succeed.
    const std::string other = url + "-2";
    EXPECT_FALSE(saver.stage(other));
    EXPECT_EQ(rig.events->states(other), (std::vector<std::string>{"failed"}));
}

TEST(DownloadSaver, OffersOnlyAPlainFileName)
{
    // Both slash and backslash separate folders, and only the part after the last one is kept, so
    // "a\b\config.toml" becomes "config.toml". Control characters are dropped. When nothing usable
    // remains, as with "dir/", ".." or a name made of control characters alone, the result is
    // "download".
    const std::pair<const char*, const char*> cases[] = {
        {"velm.lock", "velm.lock"},
        {"../../etc/passwd", "passwd"},
        {"a\\b\\config.toml", "config.toml"},
        {"line\nbreak.json", "linebreak.json"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {"\x01\x02", "download"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(DownloadSaver::safe_file_name(given), expected) << given;
}

} // namespace
} // namespace velm::file_io
