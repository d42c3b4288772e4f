#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/ipc.h"
#include "platform/shell/caller_window.h"

namespace velm::lib {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// What a command answers: a JSON value, or raw bytes (the claim frame).
using Reply = std::variant<Json, Bytes>;

// Where a command's body runs.
enum class Runs {
    main, // at once, on the thread that delivers the call
    pool, // on the blocking worker pool; the call stays open until the job answers
};

// The JSON type an argument must have.
enum class ArgType {
    text,
    boolean,
    text_list, // an array whose elements are all text
    screen,    // the account sign-in screen: "login" or "signup"
};

struct ArgSpec {
    std::string key;
    ArgType type = ArgType::text;
    bool required = true;
};

// The checked arguments of one call. Only keys the command declares are kept;
// an optional key that was absent or null is simply not there.
class Args {
public:
    Args() = default;
    explicit Args(Json values);

    bool has(std::string_view key) const;
    // A required text argument (the table has already checked it is there).
    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<bool> flag(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    const Json& values() const { return m_values; }

private:
    Json m_values = Json::object();
};

// Everything a body gets besides the managed states it captured.
struct Call {
    std::string command;
    shell::CallerWindow caller;
    Args args;
};

using Body = std::function<Reply(const Call&)>;

struct CommandSpec {
    std::string name;
    Runs runs = Runs::main;
    std::vector<ArgSpec> args;
    // The answer to a caller that the origin guard refuses.
    Reply refused;
    // The answer when the body does not come back: it threw, or its pool job was
    // dropped without running. Required for pool commands.
    std::optional<Reply> failure;
    Body body;
};

// Runs pool jobs. A job that is destroyed without having run counts as abandoned;
// the table notices that by itself, so an executor may simply drop jobs on shutdown.
class PoolExecutor {
public:
    virtual ~PoolExecutor() = default;
    virtual void submit(std::function<void()> job) = 0;
};

// Runs each job at once on the calling thread (tests, and a fallback with no pool).
class InlineExecutor final : public PoolExecutor {
public:
    void submit(std::function<void()> job) override { job(); }
};

// The one handler of the page's commands: exact, case-sensitive names, arguments
// checked before the origin guard, the guard before any work, and exactly one
// reply (or rejection) for every call.
class CommandTable final : public ipc::Dispatcher {
public:
    explicit CommandTable(PoolExecutor& pool);

    // Registers a command. A second command of the same name, a pool command
    // without a failure reply, or an entry without a body is a programming error
    // and throws std::logic_error.
    void add(CommandSpec spec);

    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;
    const CommandSpec* find(std::string_view name) const;

    void dispatch(ipc::Request request, ipc::ResponderPtr responder) override;

    // Sends a reply through a responder: JSON text or the bytes, moved.
    static void send(ipc::Responder& responder, Reply reply);

private:
    PoolExecutor& m_pool;
    std::unordered_map<std::string, CommandSpec> m_commands;
};

// The IPC layer's rejection texts.
std::string not_found_message(std::string_view command);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason);

// Serialises a JSON reply: keys sorted, compact, non-ASCII as UTF-8, and invalid
// UTF-8 replaced rather than thrown over.
std::string to_json_text(const Json& value);

} // namespace velm::lib
