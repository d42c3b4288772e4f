/*
 * Tests the commands that open documents: reading one file, opening a batch of paths, collecting
 * the pending queue and picking files through a dialog. open_paths stages a batch and queues it
 * for take_pending_open, whereas pick_files returns its selections in the reply and leaves the
 * queue alone. In both, one unreadable file rejects the batch with nothing staged. Other tests
 * clear the state while a pick is under way, make sure the dialog flag is released after failures,
 * and fix the exact text of the fallback replies.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

#include "file_io/file_commands.h"
#include "platform/dialogs/fake_dialogs.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

namespace fs = std::filesystem;
using dialogs::ChosenItem;
using dialogs::ScriptedDialogs;

// Both windows carry the label "main" and differ only in their URL, so a refusal of the second
// shows that the label alone does not admit a caller.
const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};
const shell::CallerWindow other_window{"main", "https://example.com/"};

// The space after \x04 in the default text ends the escape. Without it, the d of "doc" is a hex
// digit and would be read as part of the number.
fs::path make_doc(const test::TempDir& dir, const std::string& name, std::string_view text = "PK\x03\x04 doc")
{
    auto path = dir / name;
    test::write_file(path, text);
    return path;
}

// Only the size is set and no content is written, which keeps files of many MiB quick to make.
fs::path make_sparse(const test::TempDir& dir, const std::string& name, std::uintmax_t size)
{
    auto path = make_doc(dir, name, "");
    fs::resize_file(path, size);
    return path;
}

// at throws when a key is absent, so a reply without a file list fails the test instead of passing
// for an empty one.
std::vector<std::string> ids_of(const Json& reply)
{
    std::vector<std::string> ids;
    for (const auto& file : reply.at("data").at("files"))
        ids.push_back(file.at("selectionId"));
    return ids;
}

std::size_t selection_count(const FileState& state)
{
    return state.with_files([](Files& files) { return files.selections.size(); });
}

// One file per kind that must be accepted or refused, read alone.
TEST(ReadDocument, SizesAndFileKinds)
{
    test::TempDir dir;
    ::mkfifo((dir / "pipe.velm").c_str(), 0600);
    fs::create_directory(dir / "folder.velm");
    // The limit is inclusive: 16 MiB is 16 * 1024 * 1024 = 16,777,216 bytes, and one byte more is
    // refused. An empty file gets the same size error as one that is too big. A plain open of the
    // FIFO for reading would wait for a writer, and none exists here, so a mistake there shows up
    // as a hanging test.
    const struct {
        const char* what;
        fs::path path;
        std::optional<std::string_view> error;
    } cases[] = {
        {"exactly 16 MiB", make_sparse(dir, "max.velm", 16'777'216), std::nullopt},
        {"one byte", make_doc(dir, "one.velm", "x"), std::nullopt},
        {"one byte over", make_sparse(dir, "over.velm", 16'777'217), codes::file_size_limit},
        {"far over", make_sparse(dir, "huge.velm", 64ull << 20), codes::file_size_limit},
        {"empty", make_doc(dir, "empty.velm", ""), codes::file_size_limit},
        {"missing", dir / "absent.velm", codes::file_unavailable},
        {"directory", dir / "folder.velm", codes::file_unavailable},
        {"FIFO (must not block)", dir / "pipe.velm", codes::file_unavailable},
    };
    for (const auto& c : cases) {
        auto document = read_document(c.path, "opened.velm");
        if (c.error) {
            // This has to stop the test on a mismatch, because calling error() on a result that
            // holds a document is undefined.
            ASSERT_FALSE(document) << c.what;
            EXPECT_EQ(document.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(document) << c.what;
            EXPECT_EQ(document->size(), fs::file_size(c.path)) << c.what;
            EXPECT_EQ(document->path, c.path) << c.what;
            // The fallback name passed to read_document is not used here, because each of these
            // file names is valid UTF-8.
            EXPECT_EQ(document->name, c.path.filename().string()) << c.what;
        }
    }
}

TEST(OpenPaths, StagesQueuesAndKeepsPaths)
{
    test::TempDir dir;
    FileState state;
    const std::vector<fs::path> paths{make_doc(dir, "a.velm", "aaa"), make_doc(dir, "\xff\xfe.velm", "bb")};
    auto opened = open_paths(state, paths);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 2u);
    EXPECT_EQ((*opened)[0].name, "a.velm");
    // The bytes ff fe are not valid UTF-8, so the name shown is the fallback. The path is kept as
    // it was, which the claim below confirms.
    EXPECT_EQ((*opened)[1].name, "opened.velm");
    EXPECT_TRUE((*opened)[0].selection_id.starts_with("opened-0-1-"));

    auto claimed = state.claim((*opened)[1].selection_id);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->file.path, paths[1]);
    EXPECT_EQ(claimed->file.size(), 2u);

    // The page collects the queue once.
    auto first = take_pending_open(main_window, state);
    EXPECT_EQ(first["status"], "available");
    EXPECT_EQ(first["data"]["files"][0], (Json{{"name", "a.velm"}, {"selectionId", (*opened)[0].selection_id}}));
    // The second file has already been claimed above and is still listed: claiming a selection
    // does not take it out of the queue.
    EXPECT_EQ(ids_of(first).size(), 2u);
    // An empty queue is still "available", with an empty list. The library sorts object keys, so
    // "data" comes before "status" in the text.
    EXPECT_EQ(take_pending_open(main_window, state).dump(), R"({"data":{"files":[]},"status":"available"})");
}

TEST(OpenPaths, AllOrNothingAndBatchLimits)
{
    test::TempDir dir;
    FileState state;
    auto good = make_doc(dir, "good.velm");

    // The good file comes first in each batch, so code that staged files while still reading would
    // leave one behind.
    const std::vector<fs::path> failing[] = {
        {good, dir / "absent.velm"},
        {good, make_doc(dir, "empty.velm", "")},
    };
    for (const auto& batch : failing) {
        EXPECT_FALSE(open_paths(state, batch));
        EXPECT_EQ(selection_count(state), 0u);
    }
    EXPECT_EQ(open_paths(state, {}).error(), codes::open_empty);
    EXPECT_EQ(state.with_files([](Files& f) { return f.pending.size(); }), 0u);

    // The 33rd path is ignored without being read (it does not even exist).
    std::vector<fs::path> many(32, good);
    many.push_back(dir / "absent.velm");
    auto opened = open_paths(state, many);
    ASSERT_TRUE(opened);
    // The same path given 32 times yields 32 selections: duplicates are not merged.
    EXPECT_EQ(opened->size(), 32u);
    EXPECT_EQ(selection_count(state), 32u);
}

TEST(OpenPaths, PendingKeepsTheNewest32ButEverySelectionStays)
{
    test::TempDir dir;
    FileState state;
    const std::vector<fs::path> batch(20, make_doc(dir, "d.velm"));
    auto first = open_paths(state, batch);
    auto second = open_paths(state, batch);
    ASSERT_TRUE(first && second);

    auto reply = take_pending_open(main_window, state);
    std::vector<std::string> expected;
    // Two batches of 20 make 40 entries, and the queue keeps 32, so the oldest 8 fall out. What
    // remains is entries 8 to 19 of the first batch, 12 in all, followed by the 20 of the second.
    for (std::size_t i = 8; i < 20; ++i)
        expected.push_back((*first)[i].selection_id);
    for (const auto& file : *second)
        expected.push_back(file.selection_id);
    EXPECT_EQ(ids_of(reply), expected);

    // This includes the eight that fell out of the queue. Losing the queue entry does not end the
    // selection.
    for (const auto& file : *first)
        EXPECT_TRUE(state.claim(file.selection_id)) << file.selection_id;
}

TEST(TakePendingOpen, RefusedCallerChangesNothing)
{
    test::TempDir dir;
    FileState state;
    ASSERT_TRUE(open_paths(state, std::vector<fs::path>{make_doc(dir, "a.velm")}));
    EXPECT_EQ(take_pending_open(other_window, state).dump(), R"({"status":"denied"})");
    // The refused call must not have emptied the queue, or the file would be lost to the rightful
    // page.
    EXPECT_EQ(ids_of(take_pending_open(main_window, state)).size(), 1u);
}

TEST(PickFiles, AsksForTheVelmDialogAndStagesWithoutQueueing)
{
    test::TempDir dir;
    FileState state;
    ScriptedDialogs dialogs;
    dialogs.script_open(ScriptedDialogs::local({make_doc(dir, "one.velm", "1"), make_doc(dir, "two.velm", "22")}));

    auto reply = pick_files(main_window, state, dialogs);
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    auto ids = ids_of(reply);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(ids[0].starts_with("selected-0-1-"));
    EXPECT_EQ(reply["data"]["files"][1]["name"], "two.velm");

    auto requests = dialogs.open_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "VELM Reader — Open .velm");
    EXPECT_EQ(requests[0].filter.name, "VELM");
    EXPECT_EQ(requests[0].filter.extension, "velm");
    EXPECT_EQ(requests[0].parent, "main");
    EXPECT_TRUE(requests[0].multiple);

    // The page already has these files from the reply. Queueing them as well would deliver them a
    // second time through take_pending_open.
    EXPECT_TRUE(state.with_files([](Files& f) { return f.pending.empty() && !f.dialog_open; }));
    // The second id leads to the two-byte file, so the ids follow the order in which the dialog
    // listed the files.
    EXPECT_EQ(state.claim(ids[1])->file.size(), 2u);
}

TEST(PickFiles, FailuresStageNothingAndCloseTheDialog)
{
    test::TempDir dir;
    auto good = make_doc(dir, "good.velm");
    // None of these paths exists, so a count error instead of an unavailable-file error shows that
    // the number is checked before anything is read.
    std::vector<fs::path> thirty_three(33, dir / "absent.velm");
    // An empty choice counts as cancelled, just like a dismissed dialog. The rows with a bad entry
    // put a good file before it, so that partial staging would be noticed.
    const struct {
        const char* what;
        dialogs::OpenResult answer;
        std::string expected;
    } cases[] = {
        {"dismissed", std::nullopt, R"({"status":"cancelled"})"},
        {"nothing chosen", std::vector<ChosenItem>{}, R"({"status":"cancelled"})"},
        {"33 files (none read)", ScriptedDialogs::local(thirty_three), failed(codes::file_count_limit).dump()},
        {"not a local file", std::vector<ChosenItem>{{good, "file://x"}, {std::nullopt, "sftp://host/a.velm"}},
         failed(codes::file_path_unavailable).dump()},
        {"unreadable", ScriptedDialogs::local({good, dir / "absent.velm"}), failed(codes::file_unavailable).dump()},
        {"empty file", ScriptedDialogs::local({good, make_doc(dir, "e.velm", "")}),
         failed(codes::file_size_limit).dump()},
    };
    for (const auto& c : cases) {
        FileState state;
        ScriptedDialogs dialogs;
        dialogs.script_open(c.answer);
        EXPECT_EQ(pick_files(main_window, state, dialogs).dump(), c.expected) << c.what;
        EXPECT_EQ(selection_count(state), 0u) << c.what;
        // This succeeds only if pick_files released the flag. It also sets the flag again, so it
        // has to be the last use of this state.
        EXPECT_TRUE(state.try_begin_dialog()) << c.what << ": the dialog flag stayed set";
    }

    // A non-UTF-8 name is replaced.
    FileState state;
    ScriptedDialogs dialogs;
    // The byte c3 opens a two-byte UTF-8 sequence and "(" cannot continue it, which makes the name
    // invalid.
    dialogs.script_open(ScriptedDialogs::local({make_doc(dir, "\xc3(.velm")}));
    EXPECT_EQ(pick_files(main_window, state, dialogs)["data"]["files"][0]["name"], "selected.velm");
}

TEST(PickFiles, OnlyOneDialogAtATime)
{
    test::TempDir dir;
    FileState state;
    ScriptedDialogs dialogs;
    Json inner;
    // The callback runs inside the outer pick_files call, so the second pick happens at a known
    // moment while the dialog is open, with no threads needed.
    dialogs.script_open([&](const dialogs::OpenRequest&) -> dialogs::OpenResult {
        // While this dialog is on screen a second pick is refused at once.
        inner = pick_files(main_window, state, dialogs);
        return ScriptedDialogs::local({make_doc(dir, "a.velm")});
    });
    EXPECT_EQ(pick_files(main_window, state, dialogs)["status"], "available");
    EXPECT_EQ(inner.dump(), R"({"status":"cancelled"})");
    // One request in total: the inner pick was turned away before it reached the dialog.
    EXPECT_EQ(dialogs.open_requests().size(), 1u);
}

TEST(PickFiles, PageGoneWhileTheDialogIsOpenOrFilesAreRead)
{
    test::TempDir dir;
    auto doc = make_doc(dir, "a.velm");
    {
        // Cleared while the dialog is on screen: the flag survives the clear.
        FileState state;
        ScriptedDialogs dialogs;
        dialogs.script_open([&](const dialogs::OpenRequest&) -> dialogs::OpenResult {
            state.clear();
            EXPECT_FALSE(state.try_begin_dialog());
            return ScriptedDialogs::local({doc});
        });
        // The dialog did return a readable file, so only the clear can explain the cancelled
        // reply.
        EXPECT_EQ(pick_files(main_window, state, dialogs).dump(), R"({"status":"cancelled"})");
        EXPECT_EQ(selection_count(state), 0u);
        EXPECT_TRUE(state.try_begin_dialog());
    }
    {
        // Cleared while the chosen files are read.
        FileState state;
        ScriptedDialogs dialogs;
        dialogs.script_open(ScriptedDialogs::local({doc, doc}));
        // The clear comes after the dialog has returned, so a check made only at that point would
        // miss it. Each read still succeeds, which leaves the clear as the only reason to cancel.
        auto reader = [&](const fs::path& path, std::string_view fallback) {
            state.clear();
            return read_document(path, fallback);
        };
        EXPECT_EQ(pick_files(main_window, state, dialogs, reader).dump(), R"({"status":"cancelled"})");
        EXPECT_EQ(selection_count(state), 0u);
    }
}

TEST(PickFiles, ADialogThatThrowsStillClearsTheFlag)
{
    FileState state;
    ScriptedDialogs dialogs;
    // The exception passes through pick_files to the caller, so the flag has to be released while
    // the stack unwinds. If it stayed set, later picks would be refused.
    dialogs.script_open([](const dialogs::OpenRequest&) -> dialogs::OpenResult { throw std::runtime_error("gone"); });
    EXPECT_THROW(pick_files(main_window, state, dialogs), std::runtime_error);
    EXPECT_TRUE(state.try_begin_dialog());
}

TEST(LostReplies, ExactText)
{
    // Comparing the dumped text fixes key order and encoding as well as values: "error" sorts
    // before "status", and the message stays UTF-8 because dump escapes non-ASCII only on request.
    EXPECT_EQ(pick_files_lost().dump(),
              R"({"error":{"code":"reader.native-picker-failed","message":"原生文件操作未完成。"},"status":"failed"})");
    EXPECT_EQ(save_original_lost().dump(),
              R"({"error":{"code":"reader.native-save-failed","message":"原生文件操作未完成。"},"status":"failed"})");
    // Unlike the two above, this reply has the status "denied" and carries no message.
    EXPECT_EQ(claim_selection_lost().dump(),
              R"({"error":{"code":"reader.native-selection-unavailable"},"status":"denied"})");
}

} // namespace
} // namespace velm::file_io
