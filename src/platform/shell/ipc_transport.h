#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ipc.h"

namespace velm::shell {

// The command named by "ipc://localhost/<command>" (percent-decoded). Nothing
// for another scheme or host, an explicit port, or a path that is not exactly one
// non-empty segment.
std::optional<std::string> ipc_command_from_uri(std::string_view uri);

// The largest request body read from the page. Every command takes a few short
// texts or a short list of paths, far below this; a larger body is refused
// before it is read to the end, so a page cannot make the main thread buffer
// without bound.
inline constexpr std::size_t max_ipc_body_bytes = 1'048'576;
inline constexpr std::string_view ipc_body_too_large = "Request body too large";

// Reads a request body with `read` (fills the buffer, returns the count, 0 at
// the end and a negative value on an error, which ends the body too). Nothing
// when the body holds more than `max_ipc_body_bytes`.
std::optional<std::string> read_ipc_body(const std::function<long(char* buffer, std::size_t size)>& read);

// "Command {} not found", the name in place of {}.
std::string command_not_found(std::string_view name);

// One reply on its way to the web view.
struct IpcReply {
    int status = 200;
    std::string mime;
    std::vector<std::uint8_t> body;

    static IpcReply json(std::string text);
    static IpcReply bytes(std::vector<std::uint8_t> body);
    static IpcReply rejection(std::string message);
    // 413 with `ipc_body_too_large`.
    static IpcReply too_large();
};

// The page's pending request, as the transport sees it. Touched only on the main
// thread.
class ReplyTarget {
public:
    virtual ~ReplyTarget() = default;
    // False once the web view that sent the request is gone.
    virtual bool alive() const = 0;
    // Called once, with the reply that wins, on the thread that gave it and
    // before it goes to the main thread: room for work on the body that need
    // not hold up the main thread. It must not touch the web view's objects.
    virtual void prepare(const IpcReply&) { }
    virtual void finish(IpcReply reply) = 0;
};

// Runs work on the main thread.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual bool is_current() const = 0;
    // Queues `task` for the main loop; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
};

// The responder handed to the dispatcher for one request. The first answer wins;
// the target prepares it on the thread that gave it, then it is delivered on the
// main thread (at once when given there, otherwise queued), and dropped when the
// view is gone by then. A responder released
// without any answer rejects the request, so the page's call never hangs. It
// shares the main-thread queue, so it may outlive the shell that made it.
class TransportResponder final : public ipc::Responder {
public:
    TransportResponder(std::string command, std::shared_ptr<ReplyTarget> target, std::shared_ptr<MainThread> main);
    ~TransportResponder() override;

    void json(std::string text) override;
    void bytes(std::vector<std::uint8_t> body) override;
    void reject(std::string message) override;

private:
    void deliver(IpcReply reply);

    std::string m_command;
    std::shared_ptr<ReplyTarget> m_target;
    std::shared_ptr<MainThread> m_main;
    std::atomic<bool> m_answered { false };
};

// A dispatcher that knows no command: every call gets "Command {} not found".
class NoCommands final : public ipc::Dispatcher {
public:
    void dispatch(ipc::Request request, ipc::ResponderPtr responder) override;
};

} // namespace velm::shell

namespace velm::shell {

// The bridge's own commands reach these; everything else goes to the dispatcher.
struct BridgeHooks {
    std::function<void(bool active)> watch_close;
    std::function<void()> destroy_window;
};

// Routes one request: the bridge's own commands (only for the main window on the
// app origin; anyone else is told they do not exist) or the dispatcher. An
// exception escaping the dispatcher becomes a rejection with its text.
void route_ipc(ipc::Request request, ipc::ResponderPtr responder, ipc::Dispatcher& dispatcher, const BridgeHooks& hooks);

} // namespace velm::shell
