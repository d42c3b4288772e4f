/*
 * Runs the single-instance code over real Unix sockets in scratch directories. One acquire_in call
 * wins and gets a SingleInstanceGuard, start_listener consumes that guard and serves the socket,
 * and a later acquire_in on the same directory passes its paths on and gets AlreadyRunning.
 * Forwarded carries those paths from the listener's handler to the test, which acts first and then
 * waits in next(). The helpers that pick the directory and write or parse the request line are
 * checked on their own with tables. Whatever a handler touches has to outlive the listener, so the
 * tests declare it before the handle.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "single_instance/single_instance.h"
#include "support/scoped_home.h"
#include <fstream>

namespace velm::single_instance {
namespace {

using namespace std::chrono_literals;

namespace test {

// A private scratch folder under /tmp (kept short: socket paths are limited).
class TempDir {
public:
    // If mkdtemp fails the path stays empty, and names joined to it become relative to the working
    // directory.
    TempDir()
    {
        std::string templ = "/tmp/velm-si-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so the string holds the real name only
        // after the call succeeds.
        if (::mkdtemp(templ.data()))
            m_path = templ;
    }
    ~TempDir() { fs::remove_all(m_path); }
    // A copy would name the same folder, and the first destructor to run would empty it under the
    // other object.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(std::string_view name) const { return m_path / name; }

private:
    fs::path m_path;
};

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be used at once.
void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace test

TEST(InstanceKey, FallsBackFromHomeToUserToLocal)
{
    struct Case {
        const char* home;
        const char* user;
        const char* key;
    };
    // The byte 0xff cannot occur in UTF-8, so that home is passed over and the user name becomes
    // the key, just as when HOME is unset. With neither value the key is the fixed word "local".
    const Case cases[] = {
        {"/home/a", "a", "/home/a"},
        {nullptr, "a", "a"},
        {"\xff", "a", "a"},
        {nullptr, nullptr, "local"},
        {"", "a", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(instance_key(c.home, c.user), c.key) << (c.home ? c.home : "(unset)");

    // The folder names are pinned as literals because launches find each other only by deriving
    // the same directory from the same key. A change in the derivation would leave two builds on
    // different sockets, each believing it is the first.
    EXPECT_EQ(instance_dir("local"), fs::path("/tmp/velm-reader-25bf8e1a2393"));
    EXPECT_EQ(instance_dir("/home/a"), fs::path("/tmp/velm-reader-29ce385229e8"));
}

TEST(Wire, RequestLine)
{
    // The bytes e6 96 87 form one valid UTF-8 character and pass through unchanged. The lone 0xff
    // does not, and is replaced by ef bf bd, the encoding of U+FFFD, so the line stays valid JSON
    // but no longer names the same file.
    const fs::path files[] = {"/a b.velm", "rel/\xe6\x96\x87.velm", "bad\xff.velm"};
    EXPECT_EQ(request_line(files),
              "{\"action\":\"focus\",\"files\":[\"/a b.velm\",\"rel/\xe6\x96\x87.velm\",\"bad\xef\xbf\xbd.velm\"]}\n");
    EXPECT_EQ(request_line({}), "{\"action\":\"focus\",\"files\":[]}\n");
}

TEST(Wire, ParseRequestLine)
{
    struct Case {
        const char* line;
        std::vector<fs::path> files;
    };
    // The parser keeps only the strings directly inside "files": from 1, "/a.velm", null and
    // ["/x"] it keeps "/a.velm". The action may be another word or absent, and blanks or a
    // carriage return around the object do no harm. A wrong shape gives an empty list, not an
    // error.
    const Case cases[] = {
        {"{\"action\":\"focus\",\"files\":[\"/a.velm\",\"/b.velm\"]}\n", {"/a.velm", "/b.velm"}},
        {"  {\"files\":[1,\"/a.velm\",null,[\"/x\"]],\"action\":\"open\"}  \r\n", {"/a.velm"}},
        {"{\"action\":\"focus\"}", {}},
        {"{\"files\":\"/a.velm\"}", {}},
        {"[\"/a.velm\"]", {}},
        {"garbage", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_request_line(c.line), c.files) << c.line;
}

// Collects what the listener forwards, so a test can wait for it.
class Forwarded {
public:
    // The returned handler holds a plain pointer to this object, so the object must live until the
    // listener has stopped.
    ForwardHandler handler()
    {
        return [this](std::vector<fs::path> files) {
            std::lock_guard lock(m_mutex);
            // An empty list is stored as a batch too. That lets next() tell a launch without files
            // (an empty vector) from no launch at all (nullopt).
            m_batches.push_back(std::move(files));
            m_cv.notify_all();
        };
    }
    // Hands out one batch per call, oldest first. The predicate is checked before sleeping, so a
    // batch that arrived before the call is not missed, and a spurious wakeup does not end the
    // wait.
    std::optional<std::vector<fs::path>> next(std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [&] { return !m_batches.empty(); }))
            return std::nullopt;
        auto batch = std::move(m_batches.front());
        m_batches.pop_front();
        return batch;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by m_mutex, since the handler adds to it while a test may be waiting.
    std::deque<std::vector<fs::path>> m_batches;
};

// The "inst" part must match the directory the test gives to acquire_in.
fs::path socket_in(const test::TempDir& dir)
{
    return dir / "inst" / std::string(socket_name);
}

// Connects without going through acquire_in, so a test can send malformed bytes, or nothing. The
// caller owns the descriptor and must close it; -1 means that the connection was refused or the
// socket file is absent.
int connect_raw(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the structure and copying at most one byte less than the field keeps sun_path
    // terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A server that never closes would otherwise block the test forever. After 3 seconds recv
    // fails instead, and read_to_end returns what it has.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Everything the server sends until it closes the connection.
std::string read_to_end(int fd)
{
    std::string out;
    char buffer[256];
    ssize_t n;
    // Zero means that the peer closed and a negative value an error or the timeout. Both end the
    // loop, so a caller sees only the bytes received and not why they stopped.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

mode_t mode_of(const fs::path& path)
{
    // lstat does not follow links, so a link shows up as a link. The structure starts zeroed, so a
    // missing path gives mode 0 and fails the S_ISSOCK and permission checks.
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

TEST(Acquire, SecondLaunchForwardsAndReleaseHandsOver)
{
    test::TempDir dir;
    const fs::path inst = dir / "inst";
    auto first = acquire_in(inst, {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(first));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set on
    // the new directory.
    EXPECT_EQ(mode_of(inst) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_in(dir))));
    EXPECT_EQ(mode_of(socket_in(dir)) & 0777, 0600u);

    Forwarded forwarded;
    // Moving the guard hands the socket to the listener; from here on the handle decides how long
    // it is held.
    auto handle = start_listener(std::get<SingleInstanceGuard>(std::move(first)), forwarded.handler());
    EXPECT_TRUE(handle.holds_socket());

    // A relative path is sent as this launch meant it, not as the primary's
    // working directory would read it.
    const fs::path files[] = {"/docs/one.velm", "two.velm"};
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(acquire_in(inst, files)));
    EXPECT_EQ(forwarded.next(), (std::vector<fs::path>{"/docs/one.velm", fs::current_path() / "two.velm"}));
    // A launch without documents still reaches the primary (which raises its window).
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(acquire_in(inst, {})));
    // The expected value is an empty batch, which differs from the nullopt that a timeout would
    // give.
    EXPECT_EQ(forwarded.next(), std::vector<fs::path>{});

    // The second call shows that releasing twice is harmless.
    handle.release();
    handle.release();
    EXPECT_FALSE(handle.holds_socket());
    // The socket file must be gone as soon as release() returns, before the test waits for the
    // listener to stop.
    EXPECT_FALSE(fs::exists(socket_in(dir)));
    EXPECT_TRUE(handle.wait_stopped(2s));
    EXPECT_EQ(connect_raw(socket_in(dir)), -1);

    // The old handle is still in scope here, so it is the release and not its destructor that
    // frees the directory.
    auto next = acquire_in(inst, {});
    EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard>(next));

    // A default-constructed handle has no listener behind it, and releasing it must do nothing.
    SingleInstanceHandle empty;
    empty.release();
    EXPECT_FALSE(empty.holds_socket());
}

TEST(Acquire, StaleSocketIsReplaced)
{
    test::TempDir dir;
    fs::create_directory(dir / "inst");
    ::chmod((dir / "inst").c_str(), 0700);
    {
        // A socket bound by an instance that died without releasing it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_in(dir).c_str(), sizeof address.sun_path - 1);
        // bind creates the socket file and close leaves it behind. Nothing listens on it, so a
        // connection attempt is refused, which is how a dead instance looks to the next launch.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto result = acquire_in(dir / "inst", {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(result));
    // No listener thread runs here. The connection still succeeds because the kernel completes it
    // for a listening socket and queues it until someone accepts.
    int client = connect_raw(socket_in(dir));
    EXPECT_GE(client, 0);
    ::close(client);

    // A regular file left at the socket path is not trusted either.
    test::TempDir other;
    fs::create_directory(other / "inst");
    test::write_file(socket_in(other), "not a socket");
    // The guard is a temporary that is gone by the next line, yet the socket file is still
    // expected there.
    EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard>(acquire_in(other / "inst", {})));
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_in(other))));
}

TEST(Acquire, DirectoryMustBePrivateAndOurs)
{
    test::TempDir dir;
    // An open directory of ours is repaired to 0700 and used.
    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard>(acquire_in(dir / "open", {})));
    EXPECT_EQ(mode_of(dir / "open") & 07777, 0700u);

    // A symbolic link at the directory path is refused, wherever it points.
    fs::create_directory(dir / "target");
    ::chmod((dir / "target").c_str(), 0700);
    fs::create_directory_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(std::holds_alternative<Unavailable>(acquire_in(dir / "link", {})));
    // The refusal has to come before anything is created, so no socket may appear behind the link.
    EXPECT_FALSE(fs::exists(dir / "target" / std::string(socket_name)));

    // A file where the directory should be.
    test::write_file(dir / "file", "x");
    EXPECT_TRUE(std::holds_alternative<Unavailable>(acquire_in(dir / "file", {})));

    // Only root can give a directory to another user, so the ownership case is left out for
    // ordinary users. The mode is 0700 there, which leaves the owner as the sole reason to refuse.
    if (::geteuid() == 0) {
        fs::create_directory(dir / "foreign");
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
        ::chmod((dir / "foreign").c_str(), 0700);
        EXPECT_TRUE(std::holds_alternative<Unavailable>(acquire_in(dir / "foreign", {})));
    }
}

TEST(Acquire, DefaultDirectoryFollowsHome)
{
    test::TempDir home;
    // HOME must be changed before acquire_default looks it up. Being declared after the folder,
    // this object restores HOME before the folder is removed.
    velm::test::ScopedHome scoped_home(home.path().c_str());
    const fs::path expected = instance_dir(home.path().string());

    auto result = acquire_default({});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(result));
    EXPECT_EQ(std::get<SingleInstanceGuard>(result).socket_path, expected / std::string(socket_name));
    EXPECT_EQ(mode_of(expected) & 07777, 0700u);
    // instance_dir puts its folder directly under /tmp and not inside the scratch home, so it
    // needs its own removal.
    fs::remove_all(expected);
}

TEST(Acquire, SimultaneousLaunchesElectOnePrimary)
{
    test::TempDir dir;
    constexpr int launches = 4;
    // Holds the threads until all four have arrived, so that they race for creating the directory
    // as well as for the socket.
    std::barrier start(launches);
    // Each thread writes just its own slot and the slots are read after the joins, so no lock is
    // needed. The winner's guard stays in its slot and keeps the socket held while slower threads
    // try.
    std::vector<Acquisition> results(launches);
    std::vector<std::thread> threads;
    for (int i = 0; i < launches; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[static_cast<std::size_t>(i)] = acquire_in(dir / "inst", {});
        });
    }
    for (auto& thread : threads)
        thread.join();
    int primaries = 0;
    int forwarded = 0;
    for (const auto& result : results) {
        primaries += std::holds_alternative<SingleInstanceGuard>(result);
        forwarded += std::holds_alternative<AlreadyRunning>(result);
    }
    EXPECT_EQ(primaries, 1);
    // One primary and three forwarders add up to the four launches, so none may end as
    // Unavailable. No listener was started, so the losers must reach this result without any
    // answer.
    EXPECT_EQ(forwarded, launches - 1);
}

// At exit the listener may still be handing over a second launch's files. The
// program tears down what the handler touches right after stopping the
// listener, so stopping must wait for the handler however long it takes.
TEST(ListenerShutdown, StopWaitsForAForwardInProgress)
{
    test::TempDir dir;
    const fs::path inst = dir / "inst";
    auto first = acquire_in(inst, {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(first));

    // Guards both flags; the one condition variable signals in both directions, first that the
    // handler is inside and later that it may go.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool may_leave = false;
    // Stands for the lifecycle object on the caller's stack; under ASan a handler
    // that outlives it is a use after scope.
    auto finished = std::make_unique<std::atomic<int>>(0);
    // The handler gets a raw pointer and no share in the ownership, so it does not keep the
    // counter alive.
    auto* finished_ptr = finished.get();
    auto handle = start_listener(std::get<SingleInstanceGuard>(std::move(first)), [&](std::vector<fs::path>) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test see `entered` and the releaser set
        // `may_leave`.
        changed.wait(lock, [&] { return may_leave; });
        finished_ptr->fetch_add(1);
    });
    // Runs in its own thread so that the test does not depend on whether acquire_in can return
    // while the handler is held up.
    std::thread second([&] { (void)acquire_in(inst, {}); });
    {
        std::unique_lock lock(mutex);
        // Without this wait the stop could come before the connection is served, and the handler
        // might never run.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return entered; }));
    }
    // The handler is still inside; let it go only after the stop has begun.
    std::thread releaser([&] {
        // The pause gives stop_and_join time to start waiting. If the stop began later the test
        // would still pass, but would prove less.
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(mutex);
        may_leave = true;
        changed.notify_all();
    });
    handle.stop_and_join();
    // The counter is raised as the handler's last step, so reading 1 here, with no further wait,
    // shows that the stop waited for it.
    EXPECT_EQ(finished->load(), 1);
    EXPECT_FALSE(handle.holds_socket());
    EXPECT_TRUE(handle.wait_stopped(0ms));
    releaser.join();
    second.join();
    // The counter is freed while the handle still exists, which is sound only because the
    // listener's thread has ended. Stopping once more must not reach the handler.
    finished.reset();
    handle.stop_and_join();
}

TEST(ListenerShutdown, LastHandleGoingAwayJoinsTheThread)
{
    test::TempDir dir;
    const fs::path inst = dir / "inst";
    auto first = acquire_in(inst, {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(first));
    std::atomic<int> calls{0};
    {
        auto handle = start_listener(std::get<SingleInstanceGuard>(std::move(first)),
                                     [&calls](std::vector<fs::path>) { calls.fetch_add(1); });
        EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(acquire_in(inst, {})));
        // The copy shares the listener. It is destroyed first, so the original is the last handle
        // and its destructor does the stopping.
        auto copy = handle;
    }
    // Both handles are gone: the socket is released and nobody answers any more.
    EXPECT_EQ(connect_raw(dir / "inst" / std::string(socket_name)), -1);
    // The count is read without waiting, relying on the last handle having joined the thread.
    EXPECT_EQ(calls.load(), 1);
}

// Gives each test a primary that is already listening in its own directory, with a short limit on
// how long a client may stay silent.
class Listener : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto result = acquire_in(m_dir / "inst", {});
        ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(result));
        auto options = default_listener_options();
        // Keeps the silent cases quick. It must stay well below the 3-second receive timeout of
        // connect_raw, so that it is the server and not the timeout that ends the reading.
        options.connection_deadline = 300ms;
        m_handle = start_listener(std::get<SingleInstanceGuard>(std::move(result)), m_forwarded.handler(), options);
    }
    void TearDown() override
    {
        m_handle.release();
        EXPECT_TRUE(m_handle.wait_stopped(2s));
    }

    // Sends `bytes` (then half-closes when asked) and returns the reply.
    std::string exchange(const std::string& bytes, bool shut_write)
    {
        int fd = connect_raw(socket_in(m_dir));
        EXPECT_GE(fd, 0);
        if (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would kill the whole test program.
            EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        }
        // Closing only the sending half gives the server an end of stream while the reply can
        // still be read.
        if (shut_write)
            ::shutdown(fd, SHUT_WR);
        std::string reply = read_to_end(fd);
        ::close(fd);
        return reply;
    }

    // Members are destroyed in reverse order, so the handle goes before the batches its handler
    // writes to and before the folder that holds the socket.
    test::TempDir m_dir;
    Forwarded m_forwarded;
    SingleInstanceHandle m_handle;
};

TEST_F(Listener, RawClients)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool shut_write;
        std::string reply;
        std::optional<std::vector<fs::path>> forwarded;
    };
    // A complete but useless line is answered and forwarded as an empty list, like a launch
    // without documents. The 70,000 bytes are neither ended nor half-closed, so the listener must
    // also stop at a length. Silence and a partial line run into the deadline and get neither
    // reply nor batch. The line with 0xff is dropped whole; request_line replaces such bytes, so
    // an ordinary launch does not send one.
    const Case cases[] = {
        {"garbage line", "garbage\n", false, "ok\n", std::vector<fs::path>{}},
        {"70,000 bytes without a newline", std::string(70'000, 'a'), false, "ok\n", std::vector<fs::path>{}},
        {"foreign action, mixed files", R"({"action":"open","files":[7,"/x/a.velm"]})" "\n", false, "ok\n",
         std::vector<fs::path>{"/x/a.velm"}},
        {"line ended by the end of the stream", R"({"files":["/y.velm"]})", true, "ok\n",
         std::vector<fs::path>{"/y.velm"}},
        {"silence", "", false, "", std::nullopt},
        {"partial line then silence", R"({"files":[)", false, "", std::nullopt},
        {"not UTF-8", "{\"files\":[\"\xff\"]}\n", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(c.bytes, c.shut_write), c.reply) << c.what;
        // An expected batch gets a generous wait, while its absence is checked for just 100 ms
        // because the server has already closed the connection by then.
        EXPECT_EQ(m_forwarded.next(c.forwarded ? 3s : 100ms), c.forwarded) << c.what;
    }
    // After all of that the primary still serves a normal launch.
    const fs::path files[] = {"/z.velm"};
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(acquire_in(m_dir / "inst", files)));
    EXPECT_EQ(m_forwarded.next(), std::vector<fs::path>{"/z.velm"});
}

TEST(ListenerPeer, OtherUsersAreNotServed)
{
    test::TempDir dir;
    auto result = acquire_in(dir / "inst", {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(result));
    Forwarded forwarded;
    auto options = default_listener_options();
    options.peer_uid = ::geteuid() + 1; // as if this process were someone else
    auto handle = start_listener(std::get<SingleInstanceGuard>(std::move(result)), forwarded.handler(), options);

    int fd = connect_raw(dir / "inst" / std::string(socket_name));
    // Connecting still works, since the peer is judged only after the kernel has completed the
    // connection. The refusal shows as a close without a single byte of reply.
    ASSERT_GE(fd, 0);
    std::string line = request_line(std::vector<fs::path>{"/a.velm"});
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    EXPECT_EQ(forwarded.next(200ms), std::nullopt);
    handle.release();
    EXPECT_TRUE(handle.wait_stopped(2s));
}

} // namespace
} // namespace velm::single_instance

namespace velm::single_instance {
namespace {

TEST(ListenerAccept, TransientErrorsKeepServingOthersEndTheListener)
{
    struct Case {
        const char* what;
        std::vector<int> errors; // errno of the failing accepts before the real one
        bool served;
    };
    const Case cases[] = {
        {"interrupted, aborted, out of descriptors", {EINTR, ECONNABORTED, EMFILE, ENFILE}, true},
        {"a broken listening socket", {EBADF}, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto result = acquire_in(dir / "inst", {});
        ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(result));
        // The queue is shared through a pointer, so copies of the accept callable draw from the
        // same one and each error is delivered once.
        auto failures = std::make_shared<std::deque<int>>(c.errors.begin(), c.errors.end());
        auto options = default_listener_options();
        options.accept = [failures](int fd) {
            if (!failures->empty()) {
                // Mimics a failing accept4: -1 with errno set. In the first case four calls fail
                // in turn, and the fifth reaches the real accept4.
                errno = failures->front();
                failures->pop_front();
                return -1;
            }
            return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        };
        Forwarded forwarded;
        auto handle = start_listener(std::get<SingleInstanceGuard>(std::move(result)), forwarded.handler(), options);

        // The connection waits in the kernel's queue, so failed accepts do not lose it and a later
        // one can still pick it up.
        int fd = connect_raw(dir / "inst" / std::string(socket_name));
        ASSERT_GE(fd, 0) << c.what;
        std::string line = request_line(std::vector<fs::path>{"/a.velm"});
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (c.served) {
            EXPECT_EQ(read_to_end(fd), "ok\n") << c.what;
            EXPECT_EQ(forwarded.next(), std::vector<fs::path>{"/a.velm"}) << c.what;
            // Here the timeout is the wanted outcome: the listener must still be running after it
            // has served the client.
            EXPECT_FALSE(handle.wait_stopped(100ms)) << c.what;
        } else {
            // The listener has to end on its own here, since release() is called only further
            // down.
            EXPECT_TRUE(handle.wait_stopped(2s)) << c.what;
            EXPECT_EQ(forwarded.next(100ms), std::nullopt) << c.what;
        }
        ::close(fd);
        handle.release();
        EXPECT_TRUE(handle.wait_stopped(2s)) << c.what;
    }
}

} // namespace
} // namespace velm::single_instance
