/*
 * Checks how private folders are created and how files are replaced through a temporary. The tests
 * work in temporary folders and compare modes, contents and often the full list of names, so that
 * a forgotten temporary shows up. Failures are provoked with links, folders, missing parents and a
 * child process under a tiny file size limit. The last test plants leftover temporaries and checks
 * which of them a successful write removes. The umask belongs to the whole process, so tests that
 * change it must not run beside others in the same process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "file_io/private_files.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

namespace fs = std::filesystem;
using test::ScopedHome;

// The span only views the text, which must therefore outlive the call it is passed to. The length
// comes from the string_view, so a literal's terminating zero is not included.
std::span<const std::uint8_t> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

mode_t mode_of(const fs::path& path)
{
    // lstat describes a link itself and does not follow it, so a link cannot pass for the file it
    // points to.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type but keeps setuid, setgid and sticky beside the permission bits,
    // so a comparison with 0700 also rules those three out.
    return info.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted before they are compared with a list.
// Dot files are included, which matters because the temporaries begin with a dot.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process umask for the scope of one test.
class ScopedUmask {
public:
    // umask sets the new mask and returns the previous one in the same call; the destructor puts
    // that value back.
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(AppDataRoot, FollowsHome)
{
    // A null home stands for an unset HOME. A relative one is refused like an empty one, since the
    // folder it names would change with the working directory.
    const struct {
        const char* home;
        bool found;
    } cases[] = {{nullptr, false}, {"", false}, {"relative/home", false}, {"/home/reader", true}};
    for (const auto& c : cases) {
        ScopedHome home(c.home);
        auto root = app_data_root();
        ASSERT_EQ(root.has_value(), c.found) << (c.home ? c.home : "(unset)");
        if (root) {
            EXPECT_EQ(root->home, fs::path("/home/reader"));
            EXPECT_EQ(root->root, fs::path("/home/reader/Library/Application Support/VELM Reader"));
        }
    }
}

TEST(EnsurePrivateDir, CreatesMissingLevelsAs0700WhateverTheUmask)
{
    // Under 0077 even a directory requested as 0777 ends up as 0700, so the rounds with 0000 and
    // 0022 are the ones that show the mode does not come from the umask.
    for (mode_t mask : {mode_t(0000), mode_t(0022), mode_t(0077)}) {
        test::TempDir dir;
        ScopedUmask umask_scope(mask);
        auto target = dir / "one" / "two";
        ASSERT_TRUE(ensure_private_dir(dir.path(), target)) << std::oct << mask;
        EXPECT_EQ(mode_of(dir / "one"), 0700u) << std::oct << mask;
        EXPECT_EQ(mode_of(target), 0700u) << std::oct << mask;
        // An existing directory is accepted and its mode left alone.
        ::chmod(target.c_str(), 0755);
        EXPECT_TRUE(ensure_private_dir(dir.path(), target));
        EXPECT_EQ(mode_of(target), 0755u);
    }
}

TEST(EnsurePrivateDir, RefusesUnsafeWays)
{
    test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "root");
    fs::create_directory_symlink(dir / "real", dir / "link-below");
    fs::create_directory_symlink(dir / "real", dir / "root" / "inner-link");
    test::write_file(dir / "root" / "file", "x");

    // Only the root itself is accepted as a target. The two dot rows would lie inside the root if
    // they were normalised, "root/a/../b" being "root/b", and are still refused: the components
    // are judged as written.
    const struct {
        const char* what;
        fs::path root;
        fs::path target;
        bool expected;
    } cases[] = {
        {"trust root missing", dir / "absent", dir / "absent" / "a", false},
        {"target is the trust root", dir / "root", dir / "root", true},
        {"target outside the root", dir / "root", dir / "real" / "a", false},
        {"relative trust root", "relative", dir / "root" / "a", false},
        {"dot-dot component", dir / "root", dir / "root" / "a" / ".." / "b", false},
        {"dot component", dir / "root", dir / "root" / "." / "b", false},
        {"symlink below the root", dir / "root", dir / "root" / "inner-link" / "a", false},
        {"target is a link to a directory", dir / "root", dir / "root" / "inner-link", false},
        {"symlink above the root", dir / "link-below", dir / "link-below" / "a", false},
        {"a file on the way", dir / "root", dir / "root" / "file" / "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ensure_private_dir(c.root, c.target), c.expected) << c.what;

    // Nothing was created by any refusal.
    EXPECT_EQ(names_in(dir / "root"), (std::vector<std::string>{"file", "inner-link"}));
    // The links lead here, so a directory created through one of them would appear in this folder.
    EXPECT_TRUE(names_in(dir / "real").empty());
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(WriteAtomicOriginal, ReplacesTheFileAndLeavesNoTemporary)
{
    test::TempDir dir;
    ScopedUmask umask_scope(0022);
    auto destination = dir / "copy.velm";
    ASSERT_TRUE(write_atomic_original(destination, as_bytes("first")));
    EXPECT_EQ(test::read_file(destination), "first");
    // Here the umask does apply, unlike in write_private_file: 0666 without the bits of 0022 is
    // 0644.
    EXPECT_EQ(mode_of(destination), 0644u);

    ASSERT_TRUE(write_atomic_original(destination, as_bytes("second, longer")));
    EXPECT_EQ(test::read_file(destination), "second, longer");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.velm"}));
}

TEST(WriteAtomicOriginal, RefusalsLeaveEverythingAsItWas)
{
    test::TempDir dir;
    test::write_file(dir / "target.velm", "keep me");
    fs::create_symlink(dir / "target.velm", dir / "link.velm");
    fs::create_directory(dir / "folder.velm");

    // A refusal by the function's own rules carries a text and code 0, whereas a failed system
    // call carries its errno and no text. A bare file name has no parent part, so it is refused by
    // rule and not looked up in the working directory.
    const struct {
        const char* what;
        fs::path destination;
        std::string_view text;
        int code;
    } cases[] = {
        {"symlink to a regular file", dir / "link.velm", write_errors::unsafe_destination, 0},
        {"directory", dir / "folder.velm", write_errors::unsafe_destination, 0},
        {"bare file name", "bare.velm", write_errors::missing_parent_dir, 0},
        {"missing parent", dir / "absent" / "x.velm", {}, ENOENT},
    };
    for (const auto& c : cases) {
        auto result = write_atomic_original(c.destination, as_bytes("new bytes"));
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().text, c.text) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.velm"));
    EXPECT_EQ(fs::read_symlink(dir / "link.velm"), dir / "target.velm");
    EXPECT_EQ(test::read_file(dir / "target.velm"), "keep me");
    // The list is the same as before the calls, so the refused writes left no temporary either.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.velm", "link.velm", "target.velm"}));
    // A relative name resolves against the working directory, so that is where a stray file would
    // have landed.
    EXPECT_FALSE(fs::exists("bare.velm"));
}

// Runs `write` in a child process whose file size limit is 4 bytes, so the data
// write fails with EFBIG; the child exits 0 when the write reported that error.
template<typename Write>
void expect_write_fails_under_size_limit(Write write)
{
    // In this style the child starts the test program afresh and runs the test again up to the
    // exit check, instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        // By default SIGXFSZ ends the process. Ignoring it lets the write return EFBIG, the error
        // the function has to report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Set only in the child, so the parent can go on writing files. The text passed by the
        // callers is 12 bytes long, well over the 4 allowed here.
        struct rlimit limit {4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        WriteResult result = write();
        // _Exit skips destructors and exit handlers, so the exit code is this result and nothing
        // else.
        std::_Exit(!result && result.error().code == EFBIG ? 0 : 1);
    };
    // A child that dies from a signal fails this check too, since it has no exit code.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(AtomicWrites, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary)
{
    test::TempDir dir;
    auto original = dir / "saved.velm";
    auto private_file = dir / "shelf.json";
    test::write_file(original, "old");
    test::write_file(private_file, "old");

    expect_write_fails_under_size_limit([&] { return write_atomic_original(original, as_bytes("far too long")); });
    expect_write_fails_under_size_limit([&] { return write_private_file(private_file, as_bytes("far too long")); });

    EXPECT_EQ(test::read_file(original), "old");
    EXPECT_EQ(test::read_file(private_file), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"saved.velm", "shelf.json"}));
}

TEST(WritePrivateFile, ExactModeWhateverTheUmask)
{
    for (mode_t mask : {mode_t(0000), mode_t(0022), mode_t(0077)}) {
        test::TempDir dir;
        ScopedUmask umask_scope(mask);
        auto destination = dir / "bookshelf.json";
        // The old file is made readable for others first, so the 0600 found afterwards shows that
        // the replacement does not inherit the previous mode.
        test::write_file(destination, "old");
        ::chmod(destination.c_str(), 0644);
        ASSERT_TRUE(write_private_file(destination, as_bytes("{}")));
        EXPECT_EQ(test::read_file(destination), "{}");
        EXPECT_EQ(mode_of(destination), 0600u) << std::oct << mask;
        // An explicit mode is exact as well. Under mask 0077, a plain create with 0640 would give
        // 0600.
        ASSERT_TRUE(write_private_file(dir / "account.json", as_bytes("a"), 0640));
        EXPECT_EQ(mode_of(dir / "account.json"), 0640u) << std::oct << mask;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"account.json", "bookshelf.json"}));
    }
}

TEST(WritePrivateFile, NeverWritesThroughALink)
{
    test::TempDir dir;
    test::write_file(dir / "elsewhere", "untouched");
    fs::create_symlink(dir / "elsewhere", dir / "bookshelf.json");
    auto result = write_private_file(dir / "bookshelf.json", as_bytes("{}"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, write_errors::unsafe_destination);
    // Opening the link for writing would have changed this file, and renaming over it would have
    // replaced the link. This check and the next rule out both.
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "untouched");
    EXPECT_TRUE(fs::is_symlink(dir / "bookshelf.json"));
}

// The id of a process that has ended (and been reaped).
pid_t ended_process()
{
    pid_t child = ::fork();
    if (child == 0)
        std::_Exit(0);
    // Until it is waited for, an ended child stays behind as a zombie whose id still looks in use.
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return child;
}

TEST(AtomicWrites, ASuccessfulWriteRemovesTemporariesOfEndedWritersOnly)
{
    test::TempDir dir;
    const pid_t gone = ended_process();
    const pid_t self = ::getpid();
    const std::string hex(16, 'a');
    // The first two rows show the full shapes: a dot, the target's name or the velm-save prefix,
    // the writer's process id, a dash, sixteen lower-case hex digits and ".tmp". The other rows
    // change one thing each, such as 15 digits, upper-case digits, a missing id or a missing
    // leading dot, and must be left alone.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {fmt::format(".shelf.json.{}-{}.tmp", gone, hex), true},
        {fmt::format(".velm-save-{}-{}.tmp", gone, hex), true},
        {fmt::format(".shelf.json.{}-{}.tmp", self, hex), false},   // this process may be writing it
        {fmt::format(".velm-save-{}-{}.tmp", 1, hex), false},       // a running process
        {fmt::format(".other.json.{}-{}.tmp", gone, hex), false},   // another target's
        {fmt::format(".shelf.json.{}-{}.tmp", gone, std::string(15, 'a')), false},
        {fmt::format(".shelf.json.{}-{}.tmp", gone, std::string(16, 'A')), false},
        {fmt::format(".shelf.json.{}-{}.tmp.bak", gone, hex), false},
        {fmt::format(".shelf.json.x{}-{}.tmp", gone, hex), false},
        {fmt::format(".shelf.json.-{}.tmp", hex), false},
        {fmt::format("shelf.json.{}-{}.tmp", gone, hex), false},
    };
    for (const auto& c : cases)
        test::write_file(dir / c.name, "left over");
    // Only regular files are temporaries: a folder or a link of that name stays.
    const auto folder = fmt::format(".velm-save-{}-{}.tmp", gone, std::string(16, 'b'));
    const auto link = fmt::format(".velm-save-{}-{}.tmp", gone, std::string(16, 'c'));
    fs::create_directory(dir / folder);
    // The link points at shelf.json, which exists once the first write below is done. A check that
    // followed links would then take it for a regular file.
    fs::create_symlink(dir / "shelf.json", dir / link);

    // One write of each kind is made, because the leftovers above use both naming schemes.
    ASSERT_TRUE(write_private_file(dir / "shelf.json", as_bytes("{}")));
    ASSERT_TRUE(write_atomic_original(dir / "saved.velm", as_bytes("bytes")));

    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / folder));
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(test::read_file(dir / "shelf.json"), "{}");
    EXPECT_EQ(test::read_file(dir / "saved.velm"), "bytes");
}

} // namespace
} // namespace velm::file_io
