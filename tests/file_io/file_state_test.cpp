/*
 * Checks FileState, the shared record of staged selections, claimed sessions, pending opens,
 * exports and the dialog flag. Staging a file issues an identifier, and claim trades that
 * identifier once for a session and a document the claimer keeps. A clear drops what those
 * identifiers refer to and moves the generation on, while the token counter, the dialog flag and
 * the bookshelf folder carry over. The tests look inside through with_files, and one sets threads
 * racing for the same selection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "file_io/file_state.h"
#include "support/manual_clock.h"

namespace velm::file_io {
namespace {

// The default of three bytes is relied on further down, where the size of a claimed document is
// expected to be 3.
OriginalFile document(std::string name, std::vector<std::uint8_t> bytes = {1, 2, 3},
                      std::optional<std::filesystem::path> path = std::nullopt)
{
    return OriginalFile{std::move(name), make_bytes(std::move(bytes)), std::move(path)};
}

// Draws an identifier without staging anything. The counter still advances, which is why the
// sample staged next in the first test is number 2.
std::string issue(FileState& state, std::string_view prefix)
{
    return state.with_files([&](Files& files) { return token(files, prefix); });
}

TEST(FileStateIdentifiers, ShapeAndCountersAcrossClear)
{
    FileState state;
    // The groups are prefix, generation, counter and sixteen lower-case hex digits. A match holds
    // iterators into the matched string, so the strings tested here are named variables that
    // outlive it.
    const std::regex shape(R"(([a-z-]+)-(\d+)-(\d+)-([0-9a-f]{16}))");
    std::smatch match;

    auto first = issue(state, prefixes::selected);
    ASSERT_TRUE(std::regex_match(first, match, shape)) << first;
    EXPECT_EQ(match[1], "selected");
    EXPECT_EQ(match[2], "0");
    EXPECT_EQ(match[3], "1");

    auto staged = state.stage_sample(document("a.velm"));
    EXPECT_TRUE(staged.selection_id.starts_with("sample-0-2-")) << staged.selection_id;

    state.clear();
    // The clear raises the generation from 0 to 1, but the counter goes on from 2 to 3, so numbers
    // used before a clear do not come round again.
    auto after = state.stage_library_file(document("b.velm"));
    ASSERT_TRUE(std::regex_match(after.selection_id, match, shape)) << after.selection_id;
    EXPECT_EQ(match[1], "library");
    EXPECT_EQ(match[2], "1");
    EXPECT_EQ(match[3], "3");
    EXPECT_EQ(state.generation(), 1u);

    // Hash parts of different identifiers differ (the keys advance per use).
    EXPECT_NE(first.substr(first.size() - 16), after.selection_id.substr(after.selection_id.size() - 16));
}

TEST(FileStateClaim, OnceOnlyAndSessionKeepsItsOwnCopy)
{
    test::ManualClock clock;
    FileState state(clock.clock());
    std::vector<std::uint8_t> caller_bytes{9, 8, 7};
    auto selected = state.stage_sample(document("s.velm", caller_bytes, "/tmp/s.velm"));
    EXPECT_EQ(selected.name, "s.velm");

    auto claimed = state.claim(selected.selection_id);
    ASSERT_TRUE(claimed);
    // Sessions draw on the same counter as selections: staging took 1, so the session gets 2.
    EXPECT_TRUE(claimed->session_id.starts_with("native-0-2-"));
    EXPECT_EQ(claimed->file.name, "s.velm");
    EXPECT_EQ(claimed->file.path, std::filesystem::path("/tmp/s.velm"));
    EXPECT_EQ(*claimed->file.bytes, caller_bytes);
    EXPECT_FALSE(state.claim(selected.selection_id));

    state.with_files([&](Files& files) {
        EXPECT_TRUE(files.selections.empty());
        auto& session = files.sessions.at(claimed->session_id);
        // A session lasts 86,400 seconds, one day, and the end is exclusive: it is valid at 86,399
        // seconds and no longer at 86,400. The manual clock stands still between calls, which
        // makes this exact.
        EXPECT_EQ(session.expiry, clock.now() + std::chrono::seconds(86'400));
        EXPECT_TRUE(session.valid_at(clock.now() + std::chrono::seconds(86'399)));
        EXPECT_FALSE(session.valid_at(clock.now() + std::chrono::seconds(86'400)));
        // The reference session dangles after this line, so nothing below may use it.
        files.sessions.clear();
    });
    // Dropping the session leaves the claimer's document intact.
    EXPECT_EQ(*claimed->file.bytes, caller_bytes);
}

TEST(FileStateClaim, ThreadsRacingForOneSelection)
{
    FileState state;
    for (int round = 0; round < 20; ++round) {
        auto selected = state.stage_sample(document("race.velm"));
        std::atomic<int> winners = 0;
        // The threads spin until this flag is set. Otherwise the first could finish its claim
        // before the last was even started, and there would be no race.
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                if (state.claim(selected.selection_id))
                    ++winners;
            });
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(winners.load(), 1) << round;
    }
    // Twenty rounds with one winner each leave twenty sessions, so the losing claims created none.
    EXPECT_EQ(state.with_files([](Files& files) { return files.sessions.size(); }), 20u);
}

TEST(FileStateDialog, FlagSurvivesClearButGenerationMoves)
{
    FileState state;
    auto first = state.try_begin_dialog();
    ASSERT_TRUE(first);
    // The value returned is the generation at the time the dialog began. Comparing it with
    // generation() later, as done below, reveals a clear in between.
    EXPECT_EQ(*first, 0u);
    EXPECT_FALSE(state.try_begin_dialog());

    state.clear();
    EXPECT_FALSE(state.try_begin_dialog()) << "clear must not close the dialog";
    EXPECT_NE(state.generation(), *first);

    state.finish_dialog();
    auto second = state.try_begin_dialog();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 1u);
}

TEST(FileStateClear, DropsEverythingThePageCouldName)
{
    FileState state;
    auto a = state.stage_sample(document("a.velm"));
    auto b = state.stage_sample(document("b.velm"));
    auto claimed = state.claim(b.selection_id);
    ASSERT_TRUE(claimed);
    state.with_files([&](Files& files) {
        // An entry is put into the queue and the exports by hand, so that each container checked
        // after the clear had something to lose.
        files.pending.push_back(a);
        files.exports.emplace(token(files, prefixes::exported), claimed->session_id);
        files.bookshelf_dir = "/somewhere";
    });

    state.clear();
    state.with_files([](Files& files) {
        EXPECT_TRUE(files.selections.empty());
        EXPECT_TRUE(files.pending.empty());
        EXPECT_TRUE(files.sessions.empty());
        EXPECT_TRUE(files.exports.empty());
        EXPECT_EQ(files.bookshelf_dir, std::filesystem::path("/somewhere"));
        // The four tokens are the two selections, the session of the claim and the export. A clear
        // does not reset the count.
        EXPECT_EQ(files.token_counter, 4u);
    });
    EXPECT_FALSE(state.claim(a.selection_id));
    // The claimer's copy outlives the cleared session.
    EXPECT_EQ(claimed->file.size(), 3u);
}

TEST(FileStateHandle, CopiesShareOneRecord)
{
    FileState state;
    // Copying a FileState copies a handle: what is staged through one can be claimed through the
    // other.
    FileState copy = state;
    auto selected = copy.stage_sample(document("x.velm"));
    EXPECT_TRUE(state.claim(selected.selection_id));
}

} // namespace
} // namespace velm::file_io
