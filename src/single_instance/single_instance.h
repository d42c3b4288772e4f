#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fs/unique_fd.h"

namespace velm::single_instance {

namespace fs = std::filesystem;

inline constexpr std::string_view socket_name = "i.sock";
// Held around connect and bind so two launches at once cannot both become primary.
inline constexpr std::string_view lock_name = "i.lock";
inline constexpr std::size_t max_request_bytes = 65'536;

// HOME, else USER, else "local"; a value that is not UTF-8 counts as unset.
std::string instance_key(const char* home, const char* user);
std::string instance_key_from_env();

// "/tmp/velm-reader-" and the first 6 bytes of SHA-256(key) in lower-case hex.
fs::path instance_dir(std::string_view key);

// {"action":"focus","files":[...]} and a line feed; bytes of a path that are not
// UTF-8 become U+FFFD.
std::string request_line(std::span<const fs::path> files);

// The text elements of the "files" array of a request line, in order; anything
// else (no JSON, no array, other element types) gives an empty list.
std::vector<fs::path> parse_request_line(std::string_view line);

using UniqueFd = velm::fs::UniqueFd;

// What a successful acquisition yields: the bound, listening socket and its path.
struct SingleInstanceGuard {
    fs::path socket_path;
    UniqueFd listener;
};

// Another instance answered; the paths were handed to it.
struct AlreadyRunning {};

// The mechanism could not be set up; the caller runs without it.
struct Unavailable {
    std::string reason;
};

using Acquisition = std::variant<SingleInstanceGuard, AlreadyRunning, Unavailable>;

// Decides, for the directory of this user's instance key, whether this process
// is the primary instance or hands `files` to the one that is running (relative
// paths made absolute against this process's working directory).
Acquisition acquire_default(std::span<const fs::path> files);

// The same in a given directory (created 0700 when missing). Tests use it.
Acquisition acquire_in(const fs::path& dir, std::span<const fs::path> files);

// Receives the files of each forwarded launch on the listener thread (possibly
// none: a launch without documents still raises the window).
using ForwardHandler = std::function<void(std::vector<fs::path> files)>;

struct ListenerOptions {
    // Only a peer running as this user is served.
    uid_t peer_uid;
    // Overall time a connection may take to send its line and take the answer.
    std::chrono::milliseconds connection_deadline{500};
    // Accepts one connection on the listening socket (accept4 by default); tests
    // replace it to produce accept errors.
    std::function<int(int listener)> accept;
};

// The managed handle of the single-instance socket. Copies share one state. An
// empty handle (no guard was acquired) releases nothing.
class SingleInstanceHandle {
public:
    SingleInstanceHandle() = default;

    // Stops the listener and removes the socket file; later calls do nothing.
    void release() const;

    // True when a socket path is still held (not empty, not released).
    bool holds_socket() const;

    // Waits up to `timeout` for the listener thread to end; true when it has (or
    // there is none).
    bool wait_stopped(std::chrono::milliseconds timeout) const;

    // Releases the handle and waits for the listener thread to end, however long
    // the connection it is serving takes: once this returns, the forward handler
    // is never called again. The last handle to be destroyed does the same.
    void stop_and_join() const;

    struct Inner;

private:
    friend SingleInstanceHandle start_listener(SingleInstanceGuard, ForwardHandler, ListenerOptions);
    explicit SingleInstanceHandle(std::shared_ptr<Inner> inner) : m_inner(std::move(inner)) {}
    std::shared_ptr<Inner> m_inner;
};

ListenerOptions default_listener_options();

// Starts the listener thread, which owns the listening socket and serves one
// connection at a time until the handle is released.
SingleInstanceHandle start_listener(SingleInstanceGuard guard, ForwardHandler forward,
                                    ListenerOptions options = default_listener_options());

} // namespace velm::single_instance
