/*
 * Lets one process per instance key receive the files of later launches. acquire_in takes a launch
 * lock in a private directory, then either connects to the socket there and sends one JSON line,
 * or binds the socket itself and returns it in a guard. start_listener moves that socket into a
 * thread, which reads a line from a peer running as the expected user, answers "ok" and calls the
 * forward handler. The thread and the handles share a ListenerState, but only the handles own
 * Inner, so the last handle can stop the thread through the shared flag and join it.
 */
#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/incoming_paths.h"
#include "lib/startup_fatal.h"

namespace velm::single_instance {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Bounds each single send and receive of a launching client, not the exchange as a whole.
constexpr auto client_timeout = 800ms;
constexpr auto lock_wait = 3s;
// The longest the listener thread waits in poll before it looks at the stop flag again, and its
// pause after a failed accept.
constexpr auto idle_sleep = 60ms;
constexpr std::size_t reply_buffer = 8192;

void set_timeouts(int fd, std::chrono::milliseconds timeout)
{
    timeval tv{};
    // The time is split into whole seconds and a rest in microseconds: 800 ms gives 0 and 800000,
    // 1500 ms gives 1 and 500000.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // With MSG_NOSIGNAL a peer that has closed its end yields an error here; without it,
        // SIGPIPE could end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A send that runs into the timeout set on the socket also lands here, so a stalled peer
        // ends the loop.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<sockaddr_un> socket_address(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The comparison is >= because the terminating zero must fit as well: with the 108 bytes Linux
    // gives sun_path, the longest accepted path has 107.
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Take the longest valid prefix of at most 4 bytes starting here.
        std::size_t taken = 0;
        // Lengths are tried upwards and the first valid one is taken, which is one whole
        // character: for C3 A9, length 1 fails and length 2 passes. For FF no length passes, so
        // one U+FFFD is written and the scan moves on by a single byte.
        for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
            if (lib::is_valid_utf8(bytes.substr(i, len))) {
                taken = len;
                break;
            }
        }
        if (taken == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, taken));
            i += taken;
        }
    }
    return out;
}

// Hands `files` to the instance listening at `path`. Whatever happens after the
// connect, the launch counts as forwarded.
void talk_to_primary(int fd, std::span<const fs::path> files)
{
    // The primary runs in a working directory of its own: a relative path of
    // this launch would name another file (or none) there.
    std::vector<fs::path> absolute;
    for (const auto& file : files) {
        std::error_code error;
        auto full = file.is_absolute() ? file : fs::absolute(file, error);
        // When the working directory cannot be resolved, the path is sent as it was given, so the
        // list keeps its length and order.
        absolute.push_back(error ? file : full);
    }
    set_timeouts(fd, client_timeout);
    if (!send_all(fd, request_line(absolute)))
        return;
    // The answer's content is not used. Reading stops at a line feed, at end of stream, on an
    // error or timeout, or when the buffer is full.
    char buffer[reply_buffer];
    std::size_t total = 0;
    while (total < sizeof buffer) {
        ssize_t n = ::recv(fd, buffer + total, sizeof buffer - total, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (std::memchr(buffer + total, '\n', static_cast<std::size_t>(n)))
            break;
        total += static_cast<std::size_t>(n);
    }
}

// Takes the launch lock in `dirfd`, waiting a little for a launch in progress.
UniqueFd take_launch_lock(int dirfd)
{
    // The lock belongs to this open file and ends when the descriptor is closed, so the caller
    // holds it just as long as it keeps the returned UniqueFd. The file itself stays in the
    // directory.
    UniqueFd lock(::openat(dirfd, std::string(lock_name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock)
        return {};
    const auto until = SteadyClock::now() + lock_wait;
    // The lock is polled every 20 ms, not waited for in a blocking call, so that a holder that
    // never finishes costs at most about lock_wait.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return {};
        if (SteadyClock::now() >= until)
            return {};
        std::this_thread::sleep_for(20ms);
    }
    return lock;
}

bool private_and_ours(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

} // namespace

std::string instance_key(const char* home, const char* user)
{
    if (home && lib::is_valid_utf8(home))
        return home;
    if (user && lib::is_valid_utf8(user))
        return user;
    return "local";
}

std::string instance_key_from_env()
{
    return instance_key(std::getenv("HOME"), std::getenv("USER"));
}

fs::path instance_dir(std::string_view key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    std::string name = "velm-reader-";
    // Six bytes give twelve hex digits, so the directory name is 29 characters and the socket path
    // below it 36, well within the limit that socket_address checks.
    for (int i = 0; i < 6; ++i)
        name += fmt::format("{:02x}", digest[i]);
    return fs::path("/tmp") / name;
}

std::string request_line(std::span<const fs::path> files)
{
    // An ordered object keeps "action" ahead of "files". The paths must be made UTF-8 first
    // because dump() throws on invalid text, and it escapes a line feed inside a path, so the
    // request stays a single line.
    nlohmann::ordered_json files_json = nlohmann::ordered_json::array();
    for (const auto& file : files)
        files_json.push_back(lossy_utf8(file.native()));
    nlohmann::ordered_json request;
    request["action"] = "focus";
    request["files"] = std::move(files_json);
    return request.dump() + "\n";
}

std::vector<fs::path> parse_request_line(std::string_view line)
{
    auto first = line.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    auto last = line.find_last_not_of(" \t\r\n\f\v");
    // With exceptions switched off, bad JSON gives a discarded value, which is not an object and
    // so ends in the empty list below. The "action" member is not looked at.
    auto request = nlohmann::json::parse(line.substr(first, last - first + 1), nullptr, false);
    std::vector<fs::path> files;
    if (!request.is_object())
        return files;
    auto it = request.find("files");
    if (it == request.end() || !it->is_array())
        return files;
    for (const auto& element : *it) {
        if (element.is_string())
            files.emplace_back(element.get<std::string>());
    }
    return files;
}

Acquisition acquire_default(std::span<const fs::path> files)
{
    return acquire_in(instance_dir(instance_key_from_env()), files);
}

Acquisition acquire_in(const fs::path& dir, std::span<const fs::path> files)
{
    // Created private from the start; an existing directory must be ours.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Unavailable{fmt::format("cannot create {}: {}", dir.native(), std::strerror(errno))};
    // O_NOFOLLOW refuses a symbolic link in place of the directory. The checks below, the lock and
    // the look at the socket file go through this descriptor, so they concern the same directory
    // even if the name is changed meanwhile.
    UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirfd)
        return Unavailable{"the instance directory is not a directory"};
    struct stat st{};
    if (::fstat(dirfd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return Unavailable{"the instance directory belongs to someone else"};
    // A directory of mode 0755 has 0055 left after the mask, so it is tightened to 0700 and read
    // again to confirm that the change took effect.
    if ((st.st_mode & 0077) != 0) {
        if (::fchmod(dirfd.get(), 0700) != 0 || ::fstat(dirfd.get(), &st) != 0 || !private_and_ours(st))
            return Unavailable{"the instance directory cannot be made private"};
    }

    // Held until this function returns, on every path. A second launch therefore waits until the
    // first is listening, and cannot unlink a socket that has been bound but does not listen yet.
    UniqueFd lock = take_launch_lock(dirfd.get());
    if (!lock)
        return Unavailable{"the launch lock cannot be taken"};

    const fs::path socket_path = dir / socket_name;
    auto address = socket_address(socket_path);
    if (!address)
        return Unavailable{"the socket path is too long"};

    struct stat sock_st{};
    const bool exists = ::fstatat(dirfd.get(), std::string(socket_name).c_str(), &sock_st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a socket owned by this user is connected to; anything else at that name is removed
    // below like a stale file.
    if (exists && S_ISSOCK(sock_st.st_mode) && sock_st.st_uid == ::geteuid()) {
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client && ::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            talk_to_primary(client.get(), files);
            return AlreadyRunning{};
        }
    }
    // Nobody answers: whatever is left at the path is stale.
    if (exists)
        ::unlinkat(dirfd.get(), std::string(socket_name).c_str(), 0);

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener)
        return Unavailable{"no socket"};
    // bind fails when the name already exists, which is why the old entry is unlinked first. Once
    // listen succeeds, the kernel queues connections, so a launch can connect before
    // start_listener has run.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0)
        return Unavailable{fmt::format("cannot listen at {}: {}", socket_path.native(), std::strerror(errno))};
    ::fchmodat(dirfd.get(), std::string(socket_name).c_str(), 0600, 0);
    // The launch lock is dropped on return; from here on the listening socket itself marks this
    // process as the primary.
    return SingleInstanceGuard{socket_path, std::move(listener)};
}

namespace {

// What the listener thread and the handles share.
struct ListenerState {
    // Guards socket_path, which holds a value from start_listener until the first release.
    std::mutex path_mutex;
    std::optional<fs::path> socket_path;
    std::atomic<bool> stop{false};

    // Guards done, which the thread sets as its last step and wait_stopped waits for.
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;

    void release()
    {
        stop.store(true);
        std::optional<fs::path> path;
        {
            // Swapping the path out under the lock lets exactly one caller unlink it. A repeated
            // release finds nothing, and so cannot delete a socket that a newer instance has bound
            // at the same path meanwhile.
            std::lock_guard lock(path_mutex);
            path.swap(socket_path);
        }
        if (path)
            ::unlink(path->c_str());
    }
};

} // namespace

// Owned by the handles only. The thread holds the shared state, never this, so
// the last handle to go can stop and join it.
struct SingleInstanceHandle::Inner {
    std::shared_ptr<ListenerState> state = std::make_shared<ListenerState>();
    std::mutex join_mutex;
    std::thread thread;

    ~Inner() { stop_and_join(); }

    void stop_and_join()
    {
        // The stop flag must be set before the join, since the thread's loop runs until it sees
        // the flag.
        state->release();
        // A second caller waits here until the first has joined, then finds the thread no longer
        // joinable and returns.
        std::lock_guard lock(join_mutex);
        if (!thread.joinable())
            return;
        // Joining itself would never end; only the forward handler could get here.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
};

void SingleInstanceHandle::release() const
{
    // This does not wait: a connection already being served is finished, and its files may still
    // reach the forward handler afterwards.
    if (m_inner)
        m_inner->state->release();
}

void SingleInstanceHandle::stop_and_join() const
{
    if (m_inner)
        m_inner->stop_and_join();
}

bool SingleInstanceHandle::holds_socket() const
{
    if (!m_inner)
        return false;
    std::lock_guard lock(m_inner->state->path_mutex);
    return m_inner->state->socket_path.has_value();
}

bool SingleInstanceHandle::wait_stopped(std::chrono::milliseconds timeout) const
{
    if (!m_inner)
        return true;
    auto& state = *m_inner->state;
    std::unique_lock lock(state.done_mutex);
    // The predicate covers a thread that ended before this call, in which case the wait returns
    // true at once.
    return state.done_cv.wait_for(lock, timeout, [&] { return state.done; });
}

ListenerOptions default_listener_options()
{
    // The empty accept function is replaced by accept4 in start_listener.
    return ListenerOptions{::geteuid(), std::chrono::milliseconds(500), {}};
}

namespace {

// Tells errors that concern one connection or a passing shortage of descriptors or memory, after
// which the listener tries again, from those that end its thread.
bool transient_accept_error(int error)
{
    switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
        return true;
    default:
        return false;
    }
}

// Reads one request line of at most `max_request_bytes` before `deadline`. Nothing
// when the peer stays silent past the deadline or the line is not UTF-8.
std::optional<std::string> read_request(int fd, SteadyClock::time_point deadline)
{
    std::string line;
    char buffer[8192];
    while (line.size() < max_request_bytes) {
        // The remaining time is worked out anew on each round, so a peer sending one byte at a
        // time cannot stretch the deadline. Less than a whole millisecond counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= 0ms)
            return std::nullopt;
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        // Reading never goes past the limit: with 65,000 bytes held, at most 536 more are asked
        // for. A line that reaches the limit without a line feed is returned as it stands.
        std::size_t want = std::min(sizeof buffer, max_request_bytes - line.size());
        // The accepted socket may be a blocking one, so MSG_DONTWAIT keeps a false wake-up of poll
        // from hanging here past the deadline.
        ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // end of stream ends the line
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        auto newline = chunk.find('\n');
        line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
        if (newline != std::string_view::npos)
            break;
    }
    if (!lib::is_valid_utf8(line))
        return std::nullopt;
    return line;
}

void serve_connection(int fd, const ForwardHandler& forward, const ListenerOptions& options)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies the peer's user id, so the check does not depend on anything the peer
    // sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != options.peer_uid)
        return;
    const auto deadline = SteadyClock::now() + options.connection_deadline;
    auto line = read_request(fd, deadline);
    if (!line)
        return;
    auto files = parse_request_line(*line);
    set_timeouts(fd, options.connection_deadline);
    // The answer goes out before the handler runs, so the launching process need not wait for it.
    // A failed send is ignored: the files are forwarded even if that process has gone.
    send_all(fd, "ok\n");
    if (forward)
        forward(std::move(files));
}

} // namespace

SingleInstanceHandle start_listener(SingleInstanceGuard guard, ForwardHandler forward, ListenerOptions options)
{
    auto inner = std::make_shared<SingleInstanceHandle::Inner>();
    auto state = inner->state;
    state->socket_path = guard.socket_path;
    // A connection may vanish between poll and accept. On a blocking socket, accept would then
    // wait for the next one and the stop flag would go unseen.
    int flags = ::fcntl(guard.listener.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(guard.listener.get(), F_SETFL, flags | O_NONBLOCK);

    // The thread's lambda holds its captures as constants; through the shared pointer it can still
    // close the socket when its loop ends.
    auto listener = std::make_shared<UniqueFd>(std::move(guard.listener));
    if (!options.accept)
        options.accept = [](int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); };
    // Captures the shared state and not inner: a reference to inner would keep the handle's data
    // alive, and its destructor could never stop the thread.
    inner->thread = std::thread([state, listener, forward = std::move(forward), options] {
        while (!state->stop.load()) {
            pollfd pfd{listener->get(), POLLIN, 0};
            int ready = ::poll(&pfd, 1, static_cast<int>(idle_sleep.count()));
            // Checked again after the wait, so that a connection arriving during a release is not
            // accepted.
            if (state->stop.load())
                break;
            if (ready <= 0)
                continue;
            UniqueFd connection(options.accept(listener->get()));
            if (!connection) {
                if (!transient_accept_error(errno))
                    break;
                // The connection may still be pending, in which case poll would return at once;
                // without the pause the loop would spin while, say, descriptors are short.
                std::this_thread::sleep_for(idle_sleep);
                continue;
            }
            serve_connection(connection.get(), forward, options);
        }
        *listener = UniqueFd();
        // The socket is closed before done is set, so once wait_stopped reports true nothing
        // listens any more.
        std::lock_guard lock(state->done_mutex);
        state->done = true;
        state->done_cv.notify_all();
    });
    return SingleInstanceHandle(std::move(inner));
}

} // namespace velm::single_instance
