#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/caller_window.h"

namespace velm::ipc {

// One command sent by the page: `POST ipc://localhost/<command>` with a JSON body.
struct Request {
    std::string command;
    std::string body;
    shell::CallerWindow caller;
};

// The answer channel of one request. Exactly one of the three methods takes
// effect; later calls are ignored. Any thread may call them: the shell hands the
// answer to the web view on the main thread, and drops it when the view is gone.
class Responder {
public:
    virtual ~Responder() = default;
    // A JSON reply (application/json).
    virtual void json(std::string text) = 0;
    // A raw binary reply (application/octet-stream); the buffer is moved, not copied.
    virtual void bytes(std::vector<std::uint8_t> body) = 0;
    // A rejection: the page's invoke fails with exactly this message.
    virtual void reject(std::string message) = 0;
};

using ResponderPtr = std::shared_ptr<Responder>;

// Whatever answers the page's commands (the command table). Called on the main thread.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual void dispatch(Request request, ResponderPtr responder) = 0;
};

// Events from native code to the page. Best effort: failures are ignored.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& name, const std::string& payload_json) = 0;
};

} // namespace velm::ipc
