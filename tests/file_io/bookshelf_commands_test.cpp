/*
 * Exercises the bookshelf, a stored list of opened documents and samples, through the functions
 * that record entries and the commands a window calls. The usual path is to record entries into a
 * temporary folder, call a command, then compare its JSON reply with the list read back from disk.
 * Document sessions are made by staging a file and claiming it, and opening a stored item stages a
 * new selection that can be claimed in the same way. Apart from the test of the home folder, the
 * tests use a Bench, which points the bookshelf away from the user's own folder before anything is
 * recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "file_io/bookshelf.h"
#include "file_io/bookshelf_commands.h"
#include "file_io/reply.h"
#include "samples_fake_files.h"
#include "support/manual_clock.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::fake_sample_document;
using test::read_file;
using test::ScopedHome;
using test::write_file;

// The caller that the commands accept. RefusedCallersChangeNothing varies the label, the port and
// the presence of the address to show that each of them matters.
const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};

// A broker whose bookshelf lives in a temporary folder, documents beside it,
// and a small sample table.
struct Bench {
    // Declared first because the shelf and docs paths are built from it, and members are
    // initialised in declaration order.
    test::TempDir root;
    test::ManualClock clock;
    // Runs on the manual clock, so a test can age a session by advancing the clock instead of
    // waiting. The clock must be declared above it.
    FileState state{clock.clock()};
    test::FakeEmbeddedFiles samples;
    // Not created here: the first successful recording makes the folder, and a test may check that
    // a command left it without an index.
    fs::path shelf = root / "Bookshelf";
    fs::path docs = root / "docs";

    Bench()
    {
        // Without this the location would be worked out from the home folder, as
        // LocationComesFromHome shows.
        state.with_files([&](Files& files) { files.bookshelf_dir = shelf; });
        fs::create_directory(docs);
        // The index ties the slug to a title and a file name, and the document is stored under
        // samples/ plus that file name. Both must agree for the sample to open.
        samples.put("samples/index.json",
                    R"({"samples":[{"slug":"guide","title":"Guide from the index","fileName":"guide-1.velm"}]})");
        samples.put("samples/guide-1.velm", fake_sample_document("guide"));
    }

    // The default content starts with the ZIP local header signature. The space after \x04 also
    // ends the hex escape; without it the d of doc would be read as a further hex digit.
    fs::path doc(std::string_view name, std::string_view content = "PK\x03\x04 doc")
    {
        auto path = docs / name;
        write_file(path, content);
        return path;
    }

    // Reads the list from disk on each call, so comparing it with a reply shows that the reply
    // matches what was stored.
    std::vector<BookshelfDiskEntry> stored() const { return read_bookshelf_entries(shelf); }

    // Stages and claims a document as a picked file would be, giving its session id.
    std::string session_for(const std::optional<fs::path>& path, std::string name = "picked.velm")
    {
        // The bytes are placeholders and are not read from the path. Passing no path gives a
        // session for a file without a known place on disk.
        auto selected = state.stage(prefixes::selected, OriginalFile{std::move(name), make_bytes({1, 2, 3}), path});
        return state.claim(selected.selection_id)->session_id;
    }
};

// Joins the ids in list order, each followed by a space, so one comparison covers both order and
// count: two items give "a b ", an empty list gives "".
std::string ids(const Json& items)
{
    std::string out;
    for (const auto& item : items)
        out += item["itemId"].get<std::string>() + " ";
    return out;
}

// Same form as the JSON overload, trailing space included, so expected strings are written alike
// for replies and stored entries.
std::string ids(const std::vector<BookshelfDiskEntry>& entries)
{
    std::string out;
    for (const auto& entry : entries)
        out += entry.item_id + " ";
    return out;
}

// The id is derived from the canonical path, so another spelling of the same file finds the
// existing entry, replaces its title, name and time, and moves it to the front.
TEST(BookshelfRecording, SamePathThroughALinkIsStoredOnce)
{
    Bench b;
    const auto real = b.doc("case.velm");
    fs::create_directory(b.root / "alias-dir");
    fs::create_symlink(real, b.root / "alias-dir" / "linked.velm");
    b.doc("other.velm");
    ASSERT_TRUE(record_path_in_bookshelf(b.state, real, "case.velm", "First"));
    ASSERT_TRUE(record_path_in_bookshelf(b.state, b.docs / "other.velm", "other.velm", std::nullopt));
    // The newest entry is first, so the last one is case.velm, recorded before other.velm.
    const auto first_time = b.stored().back().last_opened_at;

    // The path needs both its ".." folded and its link resolved before it equals the first one.
    auto items = record_path_in_bookshelf(b.state, b.root / "alias-dir" / ".." / "alias-dir" / "linked.velm",
                                          "linked.velm", "Again");
    ASSERT_TRUE(items);
    auto entries = b.stored();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, fs::canonical(real).native());
    EXPECT_EQ(entries[0].item_id, path_item_id(fs::canonical(real).native()));
    EXPECT_EQ(entries[0].title, "Again");
    // The name shown is the one given by the caller, not the name of the link's target.
    EXPECT_EQ(entries[0].file_name, "linked.velm");
    // Not strictly greater, because both recordings may fall on the same clock reading.
    EXPECT_GE(entries[0].last_opened_at, first_time);
    // The answer is the stored list in public form.
    EXPECT_EQ(*items, to_public(entries));
    // The public form must not carry the path, so the documents folder may not appear anywhere in
    // the reply.
    EXPECT_FALSE(Json(*items).dump().contains(b.docs.native()));
}

// The numbers 0 to 48 make 49 recordings, one above the limit, so d0 is pushed off and the list
// runs from d48 down to d1. None of these documents is created, which shows that recording does
// not need the file to exist.
TEST(BookshelfRecording, KeepsTheNewest48)
{
    Bench b;
    for (int i = 0; i < 49; ++i)
        ASSERT_TRUE(record_path_in_bookshelf(b.state, b.docs / fmt::format("d{}.velm", i), "d.velm", std::nullopt));
    auto entries = b.stored();
    ASSERT_EQ(entries.size(), 48u);
    EXPECT_EQ(entries.front().path, (b.docs / "d48.velm").native());
    EXPECT_EQ(entries.back().path, (b.docs / "d1.velm").native());
}

TEST(BookshelfRecording, WhatIsAnsweredIsWhatIsReadBack)
{
    Bench b;
    // A name Linux allows (255 bytes) that is longer than the stored limit.
    const std::string long_name = std::string(200, 'n') + ".velm";
    auto items = record_path_in_bookshelf(b.state, b.docs / long_name, long_name, std::nullopt);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // 200 letters plus ".velm" make 205 characters. The cut to 160 takes the extension with it,
    // and the reply must already show the cut name.
    EXPECT_EQ(items->front().file_name, std::string(160, 'n'));
    EXPECT_EQ(to_public(b.stored()), *items);

    // Each attempt is held as a function so that it runs inside the loop, with the stored count
    // checked straight after it.
    struct Refused {
        const char* what;
        std::function<std::optional<std::vector<BookshelfPublicItem>>()> record;
    };
    // The bytes 0xFF and 0xFE never occur in UTF-8, so the first path cannot be held as JSON text.
    // The others fail on a name of spaces or on the form of the slug.
    const Refused refused[] = {
        {"path that is not UTF-8",
         [&] { return record_path_in_bookshelf(b.state, b.docs / "\xff\xfe.velm", "x.velm", std::nullopt); }},
        {"blank file name", [&] { return record_path_in_bookshelf(b.state, b.docs / "y.velm", " ", "T"); }},
        {"slug in capitals", [&] { return record_sample_in_bookshelf(b.state, "Guide", "g.velm", std::nullopt); }},
        {"slug with a slash", [&] { return record_sample_in_bookshelf(b.state, "a/b", "g.velm", std::nullopt); }},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(r.record()) << r.what;
        // The one entry is the long-named document from above: a refused recording neither adds to
        // the list nor drops from it.
        EXPECT_EQ(b.stored().size(), 1u) << r.what;
    }
}

// A sample's id comes from its slug alone, so recording the slug with a new file name replaces the
// old entry and moves it ahead of the document recorded in between.
TEST(BookshelfRecording, SamplesReplaceTheirOwnEntry)
{
    Bench b;
    ASSERT_TRUE(record_sample_in_bookshelf(b.state, "guide", "guide-1.velm", std::nullopt));
    ASSERT_TRUE(record_path_in_bookshelf(b.state, b.docs / "x.velm", "x.velm", std::nullopt));
    auto items = record_sample_in_bookshelf(b.state, "guide", "guide-2.velm", "Guide");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    // The exact text also shows that a sample has no path key. Only the time is taken from the
    // answer, since it differs between runs.
    EXPECT_EQ(Json(items->front()).dump(),
              fmt::format(R"({{"fileName":"guide-2.velm","itemId":"sample-guide","lastOpenedAt":{},)"
                          R"("sampleSlug":"guide","title":"Guide"}})",
                          items->front().last_opened_at));
}

// Twelve threads with four documents each make 48, exactly the limit. No entry can be pushed off,
// so a smaller count means that one recording overwrote another's result.
TEST(BookshelfRecording, OverlappingRecordingsAreNotLost)
{
    Bench b;
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        // The counter t is copied because the loop changes it while the thread runs; the bench is
        // shared by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i)
                record_path_in_bookshelf(b.state, b.docs / fmt::format("t{}-{}.velm", t, i), "f.velm", std::nullopt);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(b.stored().size(), 48u);
}

// A recording reads the list, changes it and writes it back. If the clear could fall between the
// read and the write, the old entries would return.
TEST(BookshelfRecording, ClearIsNotUndoneByRecordingsInFlight)
{
    Bench b;
    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE(record_path_in_bookshelf(b.state, b.docs / fmt::format("old{}.velm", i), "f.velm", std::nullopt));
    // Each thread records its own document over and over, so the old entries
    // are never pushed off the end; the clear lands while recordings run.
    std::atomic<int> started{0};
    std::atomic<bool> cleared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Six new documents push off at most six of the 48 old entries, so at least 42 are
            // still there to be wrongly restored when the clear comes.
            const auto doc = b.docs / fmt::format("new{}.velm", t);
            ++started;
            while (!cleared.load())
                record_path_in_bookshelf(b.state, doc, "f.velm", std::nullopt);
            // Recording goes on after the clear so that an old entry brought back would be carried
            // along in the index or its backup, where the checks below look.
            for (int i = 0; i < 3; ++i)
                record_path_in_bookshelf(b.state, doc, "f.velm", std::nullopt);
        });
    }
    // Waits until all six threads are running. The sleep then makes an overlap with the clear
    // likely, though the expectations hold without one.
    while (started.load() < 6) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clear_bookshelf(b.state);
    cleared = true;
    for (auto& thread : threads)
        thread.join();
    // The backup is checked as well, because reading turns to it when the index is unusable. A
    // file that cannot be parsed has no entries to check. Only path entries are recorded here, so
    // each entry has a path.
    for (const auto& name : {"index.json", "index.json.bak"}) {
        if (auto entries = parse_bookshelf_file(b.shelf / name)) {
            for (const auto& entry : *entries)
                EXPECT_FALSE(entry.path->contains("/old")) << name << " " << *entry.path;
        }
    }
}

TEST(BookshelfRecording, LocationComesFromHome)
{
    test::TempDir home;
    // No bookshelf folder is set, so the location follows the home folder at the time of each
    // call, and the same state can be used under two homes.
    FileState state;
    {
        ScopedHome scoped(home.path().c_str());
        ASSERT_TRUE(record_sample_in_bookshelf(state, "guide", "g.velm", std::nullopt));
        const auto index = home / "Library/Application Support/VELM Reader/Bookshelf/index.json";
        EXPECT_TRUE(fs::is_regular_file(index));
        EXPECT_EQ(list_bookshelf_public(state).size(), 1u);
    }
    {
        // A relative home gives no location. Recording then fails, listing is empty and opening
        // reports the file as unavailable.
        ScopedHome scoped("relative/home");
        EXPECT_FALSE(bookshelf_location(state));
        EXPECT_FALSE(record_sample_in_bookshelf(state, "guide", "g.velm", std::nullopt));
        EXPECT_TRUE(list_bookshelf_public(state).empty());
        EXPECT_EQ(open_local_asset_item(main_window, state, test::FakeEmbeddedFiles(), "sample-guide"),
                  failed(codes::file_unavailable));
        // With no location there is nothing to remove, so this answers with an empty list, unlike
        // a removal that cannot be written, which answers save_failed.
        EXPECT_EQ(remove_local_asset_item(main_window, state, "sample-guide").dump(),
                  R"({"data":{"items":[]},"status":"available"})");
    }
    // A relative home must not create folders below the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(BookshelfCommands, RecordOpenChoosesSampleThenSessionThenNothing)
{
    Bench b;
    const auto picked = b.doc("picked.velm");
    const auto session = b.session_for(picked);

    // No arguments: the current list, and no file is written.
    EXPECT_EQ(record_local_asset_open(main_window, b.state, b.samples, std::nullopt, std::nullopt, std::nullopt).dump(),
              R"({"data":{"items":[]},"status":"available"})");
    EXPECT_FALSE(fs::exists(b.shelf / "index.json"));

    // An unknown slug falls through to the session.
    auto reply = record_local_asset_open(main_window, b.state, b.samples, session, "no-such-sample", std::nullopt);
    EXPECT_EQ(ids(reply["data"]["items"]), path_item_id(fs::canonical(picked).native()) + " ");
    // With no title given, the title is the file name with ".velm" removed.
    EXPECT_EQ(reply["data"]["items"][0]["title"], "picked");

    // A known slug wins, titled from the index unless a title is given.
    reply = record_local_asset_open(main_window, b.state, b.samples, session, "guide", std::nullopt);
    EXPECT_EQ(reply["data"]["items"][0]["itemId"], "sample-guide");
    EXPECT_EQ(reply["data"]["items"][0]["title"], "Guide from the index");
    EXPECT_EQ(reply["data"]["items"][0]["fileName"], "guide-1.velm");
    reply = record_local_asset_open(main_window, b.state, b.samples, std::nullopt, "guide", "Own title");
    EXPECT_EQ(reply["data"]["items"][0]["title"], "Own title");
    // Still two entries: the picked document and the guide, whose second recording replaced the
    // first.
    EXPECT_EQ(reply["data"]["items"].size(), 2u);
}

// A session that cannot be recorded is not an error. The command answers with the current list,
// here empty, and the title passed along does not create an entry.
TEST(BookshelfCommands, RecordOpenIgnoresSessionsThatCannotBeRecorded)
{
    Bench b;
    const auto pathless = b.session_for(std::nullopt);
    const auto expired = b.session_for(b.doc("old.velm"));
    // Must come after the sessions are claimed, so that they are old when used. The file old.velm
    // still exists, so its absence from the list is not due to a vanished file.
    b.clock.advance(std::chrono::hours(25));
    for (const std::string& id : {pathless, expired, std::string("native-0-99-0000000000000000")}) {
        auto reply = record_local_asset_open(main_window, b.state, b.samples, id, std::nullopt, "T");
        EXPECT_EQ(reply.dump(), R"({"data":{"items":[]},"status":"available"})") << id;
    }
    EXPECT_TRUE(b.stored().empty());
}

TEST(BookshelfCommands, OpenPathItemStagesASelectionAndMovesItFirst)
{
    Bench b;
    // Shows that an extension in capitals can be opened, while OpenFailuresKeepTheEntry refuses
    // ".txt".
    const auto upper = b.doc("Upper.VELM", "PK\x03\x04 upper");
    ASSERT_TRUE(record_path_in_bookshelf(b.state, upper, "Upper.VELM", std::nullopt));
    ASSERT_TRUE(record_sample_in_bookshelf(b.state, "guide", "guide-1.velm", std::nullopt));
    // The sample was recorded last, so the document is at position 1 here and must be at position
    // 0 after it is opened.
    const auto before = b.stored();
    b.clock.advance(std::chrono::milliseconds(5));

    const auto id = path_item_id(fs::canonical(upper).native());
    // The first round moves the entry to the front; the second opens it when it is already there
    // and must still give a selection that can be claimed.
    for (int round = 0; round < 2; ++round) {
        auto reply = open_local_asset_item(main_window, b.state, b.samples, id);
        ASSERT_EQ(reply["status"], "available") << reply.dump();
        EXPECT_EQ(reply["data"]["file"]["name"], "Upper.VELM");
        const std::string selection = reply["data"]["file"]["selectionId"];
        EXPECT_TRUE(selection.starts_with("local-asset-0-")) << selection;
        EXPECT_EQ(ids(reply["data"]["items"]), id + " sample-guide ");
        // Claims the reply's selection from the same state, as for a picked file. The bytes must
        // be those on disk and the path the canonical one.
        auto claim = b.state.claim(selection);
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->file.path, fs::canonical(upper));
        EXPECT_EQ(std::string(claim->file.data().begin(), claim->file.data().end()), "PK\x03\x04 upper");
    }
    const auto after = b.stored();
    EXPECT_GE(after[0].last_opened_at, before[1].last_opened_at);
    EXPECT_EQ(after[0].title, before[1].title);
}

TEST(BookshelfCommands, OpenSampleItem)
{
    Bench b;
    ASSERT_TRUE(record_sample_in_bookshelf(b.state, "guide", "guide-1.velm", std::nullopt));
    auto reply = open_local_asset_item(main_window, b.state, b.samples, "sample-guide");
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_TRUE(reply["data"]["file"]["selectionId"].get<std::string>().starts_with("sample-"));
    auto claim = b.state.claim(reply["data"]["file"]["selectionId"].get<std::string>());
    ASSERT_TRUE(claim);
    // A sample has no path, even after it is claimed.
    EXPECT_FALSE(claim->file.path);

    // The index still lists the slug; only the document is gone. The failure must leave the stored
    // entry in place.
    b.samples.erase("samples/guide-1.velm");
    EXPECT_EQ(open_local_asset_item(main_window, b.state, b.samples, "sample-guide"), failed(codes::sample_unavailable));
    EXPECT_EQ(b.stored().size(), 1u);
}

TEST(BookshelfCommands, OpenFailuresKeepTheEntry)
{
    // after_recording changes the file between recording and opening, so the entry is valid but
    // what it points to no longer is.
    struct Case {
        const char* what;
        std::string file_name;
        std::function<void(const fs::path&)> after_recording;
        std::string_view code;
    };
    // A file that is gone, is no regular file or has another extension is unavailable. An empty
    // one, or one of 16,777,217 bytes, a single byte over 16 * 1,048,576, breaks the size limit.
    const Case cases[] = {
        {"file vanished", "gone.velm", [](const fs::path& p) { fs::remove(p); }, codes::file_unavailable},
        {"replaced by a directory", "dir.velm",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         codes::file_unavailable},
        {"other extension", "notes.txt", [](const fs::path&) {}, codes::file_unavailable},
        {"emptied", "empty.velm", [](const fs::path& p) { write_file(p, ""); }, codes::file_size_limit},
        {"grew past 16 MiB", "big.velm", [](const fs::path& p) { fs::resize_file(p, 16'777'217); },
         codes::file_size_limit},
    };
    for (const auto& c : cases) {
        Bench b;
        const auto path = b.doc(c.file_name);
        // Taken before the file is changed, because fs::canonical throws for a path that no longer
        // exists.
        const auto canonical = fs::canonical(path).native();
        ASSERT_TRUE(record_path_in_bookshelf(b.state, path, c.file_name, std::nullopt)) << c.what;
        const auto before = b.stored();
        c.after_recording(path);
        EXPECT_EQ(open_local_asset_item(main_window, b.state, b.samples, path_item_id(canonical)), failed(c.code))
            << c.what;
        // Whole entries are compared, so a failed open may not refresh the time either.
        EXPECT_EQ(b.stored(), before) << c.what;
    }

    Bench b;
    const auto exact = b.doc("exact.velm");
    ASSERT_TRUE(record_path_in_bookshelf(b.state, exact, "exact.velm", std::nullopt));
    // Exactly 16 MiB is still accepted; the case above fails with one byte more.
    fs::resize_file(exact, 16'777'216);
    auto reply = open_local_asset_item(main_window, b.state, b.samples, path_item_id(fs::canonical(exact).native()));
    EXPECT_EQ(reply["status"], "available");
    EXPECT_EQ(open_local_asset_item(main_window, b.state, b.samples, "bk-unknown"), failed(codes::file_unavailable));
}

TEST(BookshelfCommands, RemoveAndClear)
{
    Bench b;
    ASSERT_TRUE(record_sample_in_bookshelf(b.state, "guide", "guide-1.velm", std::nullopt));
    // Removing an id that is not in the list succeeds and answers with the unchanged list.
    EXPECT_EQ(ids(remove_local_asset_item(main_window, b.state, "sample-other")["data"]["items"]), "sample-guide ");
    EXPECT_EQ(remove_local_asset_item(main_window, b.state, "sample-guide").dump(),
              R"({"data":{"items":[]},"status":"available"})");
    // Removing the last entry writes an empty list instead of deleting the index. With no index,
    // reading would turn to the backup, which still holds the removed entry.
    EXPECT_EQ(read_file(b.shelf / "index.json"), R"({"items":[]})");
    // The backup holds the list before the last removal.
    EXPECT_EQ(ids(*parse_bookshelf_file(b.shelf / "index.json.bak")), "sample-guide ");

    // Both files have to go: a backup left behind would be read as the list once the index is
    // gone.
    clear_bookshelf(b.state);
    EXPECT_FALSE(fs::exists(b.shelf / "index.json"));
    EXPECT_FALSE(fs::exists(b.shelf / "index.json.bak"));
    EXPECT_EQ(list_local_assets(main_window, b.state).dump(), R"({"data":{"items":[]},"status":"available"})");
    // Clearing what is not there is quiet.
    clear_bookshelf(b.state);
}

TEST(BookshelfCommands, ARemovalThatCannotBeWrittenFailsAndKeepsTheEntry)
{
    Bench b;
    ASSERT_TRUE(record_sample_in_bookshelf(b.state, "guide", "guide-1.velm", std::nullopt));
    // The folder reached through a link: still readable, but never rewritten.
    fs::rename(b.shelf, b.root / "moved");
    fs::create_directory_symlink(b.root / "moved", b.shelf);
    EXPECT_EQ(list_local_assets(main_window, b.state)["data"]["items"].size(), 1u);
    // The caller is told that the removal failed, and the list read through the link still shows
    // the entry.
    EXPECT_EQ(remove_local_asset_item(main_window, b.state, "sample-guide"), failed(codes::save_failed));
    EXPECT_EQ(ids(*parse_bookshelf_file(b.root / "moved" / "index.json")), "sample-guide ");
    EXPECT_EQ(list_local_assets(main_window, b.state)["data"]["items"].size(), 1u);
}

TEST(BookshelfCommands, RefusedCallersChangeNothing)
{
    Bench b;
    // Gives the refused callers a stored item they could list, open or remove; the session below
    // gives them one to record.
    ASSERT_TRUE(record_sample_in_bookshelf(b.state, "guide", "guide-1.velm", std::nullopt));
    const auto before = read_file(b.shelf / "index.json");
    const auto session = b.session_for(b.doc("x.velm"));
    const shell::CallerWindow callers[] = {
        {"other", "velm-reader://localhost/index.html"},
        {"main", "velm-reader://localhost:1/index.html"},
        {"main", std::nullopt},
    };
    for (const auto& caller : callers) {
        // All four commands run while this array is filled, before any reply is checked.
        const Json replies[] = {
            list_local_assets(caller, b.state),
            record_local_asset_open(caller, b.state, b.samples, session, std::nullopt, std::nullopt),
            open_local_asset_item(caller, b.state, b.samples, "sample-guide"),
            remove_local_asset_item(caller, b.state, "sample-guide"),
        };
        for (const auto& reply : replies)
            EXPECT_EQ(reply.dump(), R"({"status":"denied"})") << caller.label;
    }
    // Compared byte for byte, so even a rewrite with a new time would show.
    EXPECT_EQ(read_file(b.shelf / "index.json"), before);
}

} // namespace
} // namespace velm::file_io
