/*
 * Exercises the swap of an installed tree for a new one, and the helper that starts it again, on
 * real folders. The fixture's two trees differ only in what their program file holds, "old" or
 * "new", so a test reads that file to learn which tree sits where. Where a swap fails, the checks
 * cover the disk as well as the returned code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/temp_dir.h"
#include "updater/tree_swap.h"
#include "unprivileged.h"

namespace velm::updater {
namespace {

namespace fs = std::filesystem;

class Swap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The child of run_unprivileged may run as another user, which needs search permission
        // here to reach the trees; otherwise the refusal could come from this folder instead of
        // `parent`.
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directories(parent);
        fs::create_directories(current / "bin");
        test::write_file(current / "bin/velm-reader", "old");
        fs::create_directories(next / "bin");
        test::write_file(next / "bin/velm-reader", "new");
    }

    // Members initialise in declaration order and each path builds on earlier ones, so keep `dir`
    // first.
    test::TempDir dir;
    fs::path parent = dir / "opt";
    fs::path current = parent / "velm-reader";
    fs::path next = parent / ".velm-reader-update-1-2/extracted/velm-reader-0.3.11";
    fs::path backup = backup_path_for(current, "1-2");
};

TEST_F(Swap, NamesComeFromOneNonce)
{
    auto nonce = unique_update_nonce();
    // Expects the process id, a dash, then at least 19 digits without a leading zero.
    EXPECT_TRUE(std::regex_match(nonce, std::regex(std::to_string(::getpid()) + "-[1-9][0-9]{18,}"))) << nonce;
    EXPECT_EQ(backup_path_for(current, nonce), parent / (".velm-reader.prev-update-" + nonce));
}

TEST_F(Swap, MovesTheRunningTreeAsideAndTheNewOneIn)
{
    ASSERT_TRUE(atomic_swap_app_bundle(current, next, backup));
    EXPECT_EQ(test::read_file(current / "bin/velm-reader"), "new");
    EXPECT_EQ(test::read_file(backup / "bin/velm-reader"), "old");
    EXPECT_FALSE(fs::exists(next));
}

TEST_F(Swap, AMissingNewTreeRollsBack)
{
    fs::remove_all(next);
    EXPECT_EQ(atomic_swap_app_bundle(current, next, backup).error(), codes::replace_failed);
    EXPECT_EQ(test::read_file(current / "bin/velm-reader"), "old");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, AnUnwritableParentChangesNothing)
{
    fs::permissions(parent, fs::perms(0555));
    // Root ignores the mode bits, hence the child process. Checks failing there would not reach
    // this process, so the body folds its result into one bool.
    bool refused = testing::run_unprivileged([&] {
        auto swapped = atomic_swap_app_bundle(current, next, backup);
        return !swapped && swapped.error() == codes::replace_failed;
    });
    // Restored before any check, so the folder can be emptied again whatever the outcome.
    fs::permissions(parent, fs::perms(0755));
    EXPECT_TRUE(refused);
    EXPECT_EQ(test::read_file(current / "bin/velm-reader"), "old");
    EXPECT_EQ(test::read_file(next / "bin/velm-reader"), "new");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Swap, RelaunchHelperWaitsThenRemovesTheBackupAndStartsTheTree)
{
    // The program of the tree leaves a mark when it starts.
    test::write_file(current / "bin/velm-reader", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../started\"\n");
    fs::permissions(current / "bin/velm-reader", fs::perms(0755));
    // No swap runs here, so the backup is made by hand; without it the final check for its absence
    // would prove nothing.
    fs::create_directories(backup / "bin");
    // A process that has already ended.
    pid_t gone = ::fork();
    // The waitpid below reaps the child, which would otherwise linger as a zombie under this pid.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);

    std::vector<std::string> argv;
    // Records the arguments and still launches the helper for real.
    auto recorded = schedule_tree_relaunch(current, backup, gone, [&](const std::vector<std::string>& given) {
        argv = given;
        return spawn_detached(given);
    });
    ASSERT_TRUE(recorded);
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[0], "/bin/sh");
    EXPECT_EQ(argv[1], "-c");
    // After `sh -c script`, the next argument becomes $0, so the pid and the two paths arrive as
    // $1, $2 and $3.
    EXPECT_EQ(argv[3], "_");
    EXPECT_EQ(argv[4], std::to_string(gone));
    EXPECT_EQ(argv[5], current.string());
    EXPECT_EQ(argv[6], backup.string());

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The detached helper gives nothing to wait on, so poll for the mark for up to ten seconds.
    while (!fs::exists(current / "started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(current / "started"));
    // Checked as soon as the mark appears, so this relies on the backup being removed before the
    // program starts.
    EXPECT_FALSE(fs::exists(backup));

    EXPECT_EQ(schedule_tree_relaunch(current, backup, gone, [](const auto&) { return false; }).error(),
              codes::relaunch_failed);
}

} // namespace
} // namespace velm::updater
