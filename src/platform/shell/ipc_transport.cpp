/*
 * Turns a page's ipc URI and body into a command call and carries one answer back. The URI yields
 * the command name and the body is read under a size cap; `route_ipc` then serves the bridge's own
 * commands itself or passes the request to the dispatcher. Whatever answer comes, from any thread,
 * funnels through `deliver`, which lets the first one through and finishes it on the main thread.
 */
#include "platform/shell/ipc_transport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_io/origin_guard.h"
#include "platform/shell/app_scheme.h"
#include "platform/shell/bridge_script.h"

namespace velm::shell {

std::optional<std::string> ipc_command_from_uri(std::string_view uri)
{
    auto parsed = parse_scheme_uri(uri);
    if (!parsed || parsed->scheme != "ipc" || parsed->host != "localhost" || parsed->has_port)
        return std::nullopt;
    // One segment, judged before decoding: an encoded "/" belongs to the name.
    std::string_view raw = parsed->raw_path;
    // "/" alone is too short and "/a/b" has a second slash, so both are refused; "/a%2Fb" passes
    // and yields the name "a/b".
    if (raw.size() < 2 || raw.front() != '/' || raw.find('/', 1) != std::string_view::npos)
        return std::nullopt;
    return parsed->path.substr(1);
}

std::optional<std::string> read_ipc_body(const std::function<long(char* buffer, std::size_t size)>& read)
{
    std::string body;
    char chunk[16384];
    for (;;) {
        long got = read(chunk, sizeof chunk);
        if (got <= 0)
            return body;
        // Compared by subtraction, which cannot wrap because `body` never exceeds the limit.
        // Sixty-four full chunks make exactly 1,048,576 bytes and are accepted; one more byte is
        // refused before it is appended.
        if (static_cast<std::size_t>(got) > max_ipc_body_bytes - body.size())
            return std::nullopt;
        body.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string command_not_found(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

IpcReply IpcReply::json(std::string text)
{
    return {200, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())};
}

IpcReply IpcReply::bytes(std::vector<std::uint8_t> body)
{
    return {200, "application/octet-stream", std::move(body)};
}

IpcReply IpcReply::rejection(std::string message)
{
    return {400, "text/plain; charset=utf-8", std::vector<std::uint8_t>(message.begin(), message.end())};
}

IpcReply IpcReply::too_large()
{
    return {413, "text/plain; charset=utf-8",
            std::vector<std::uint8_t>(ipc_body_too_large.begin(), ipc_body_too_large.end())};
}

TransportResponder::TransportResponder(std::string command, std::shared_ptr<ReplyTarget> target, std::shared_ptr<MainThread> main)
    : m_command(std::move(command))
    , m_target(std::move(target))
    , m_main(std::move(main))
{
}

TransportResponder::~TransportResponder()
{
    // Has no effect after an earlier answer, since `deliver` lets only one through.
    deliver(IpcReply::rejection(fmt::format("Command {} did not answer", m_command)));
}

void TransportResponder::json(std::string text)
{
    deliver(IpcReply::json(std::move(text)));
}

void TransportResponder::bytes(std::vector<std::uint8_t> body)
{
    deliver(IpcReply::bytes(std::move(body)));
}

void TransportResponder::reject(std::string message)
{
    deliver(IpcReply::rejection(std::move(message)));
}

void TransportResponder::deliver(IpcReply reply)
{
    // The atomic exchange picks one winner even when two threads answer at once.
    if (m_answered.exchange(true))
        return;
    // Only the winner touches the target, and the last reference to it is
    // released on the main thread, where the web view's objects live.
    auto target = std::move(m_target);
    // Must come before the reply is moved away. It runs even if the view is already gone, as
    // `alive` may only be asked on the main thread.
    target->prepare(reply);
    if (m_main->is_current()) {
        if (target->alive())
            target->finish(std::move(reply));
        return;
    }
    // The view can close while the task is queued, so `alive` is asked when the task runs, not
    // here.
    m_main->post([target = std::move(target), reply = std::move(reply)]() mutable {
        if (target->alive())
            target->finish(std::move(reply));
    });
}

void NoCommands::dispatch(ipc::Request request, ipc::ResponderPtr responder)
{
    responder->reject(command_not_found(request.command));
}

} // namespace velm::shell

namespace velm::shell {

void route_ipc(ipc::Request request, ipc::ResponderPtr responder, ipc::Dispatcher& dispatcher, const BridgeHooks& hooks)
{
    bool watch = request.command == watch_close_command;
    bool destroy = request.command == destroy_window_command;
    if (watch || destroy) {
        if (!file_io::allowed(request.caller)) {
            responder->reject(command_not_found(request.command));
            return;
        }
        if (watch) {
            // Parsing without exceptions: malformed text gives a non-object, which counts as
            // inactive, as does {"active":1}, because only a boolean true turns the watch on.
            auto args = nlohmann::json::parse(request.body, nullptr, false);
            auto found = args.is_object() ? args.find("active") : args.end();
            bool active = found != args.end() && found->is_boolean() && found->get<bool>();
            if (hooks.watch_close)
                hooks.watch_close(active);
        } else if (hooks.destroy_window) {
            hooks.destroy_window();
        }
        responder->json("null");
        return;
    }
    // Copied because `request` is moved into the dispatcher before the last handler needs the
    // name.
    std::string command = request.command;
    try {
        // `responder` is passed as a copy so the handlers below can still reject.
        dispatcher.dispatch(std::move(request), responder);
    } catch (const std::exception& error) {
        responder->reject(error.what());
    } catch (...) {
        responder->reject(fmt::format("Command {} failed", command));
    }
}

} // namespace velm::shell
