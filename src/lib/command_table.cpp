#include "lib/command_table.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "file_io/origin_guard.h"

namespace velm::lib {

namespace {

// nlohmann's messages begin with "[json.exception.type_error.302] "; the page
// only needs the sentence after it.
std::string json_reason(const std::exception& error)
{
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// Checks one present, non-null value against its declared type. Returns the
// reason when it does not fit.
std::optional<std::string> type_error(const ArgSpec& spec, const Json& value)
{
    try {
        switch (spec.type) {
        case ArgType::text:
            (void)value.get<std::string>();
            return std::nullopt;
        case ArgType::boolean:
            (void)value.get<bool>();
            return std::nullopt;
        case ArgType::text_list:
            (void)value.get<std::vector<std::string>>();
            return std::nullopt;
        case ArgType::screen: {
            auto screen = value.get<std::string>();
            if (screen == "login" || screen == "signup")
                return std::nullopt;
            return fmt::format("unknown variant `{}`, expected `login` or `signup`", screen);
        }
        }
    } catch (const Json::exception& error) {
        return json_reason(error);
    }
    return "unknown argument type";
}

// The parsed argument object, or the reason it is not one. An empty body is an
// empty object: the page sends nothing for commands without arguments.
std::optional<std::string> parse_arguments(const std::string& body, Json& out)
{
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        out = Json::object();
        return std::nullopt;
    }
    try {
        out = Json::parse(body);
    } catch (const Json::exception& error) {
        return json_reason(error);
    }
    if (!out.is_object())
        return fmt::format("expected an object of arguments, got {}", out.type_name());
    return std::nullopt;
}

// Holds a pool call's responder until the job answers. If the job never runs
// (the pool dropped it) or ends without a result, the failure reply goes out
// when this is destroyed; the responder ignores anything after the first answer.
class PendingReply {
public:
    PendingReply(ipc::ResponderPtr responder, Reply failure)
        : m_responder(std::move(responder))
        , m_failure(std::move(failure))
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply()
    {
        if (!m_answered)
            CommandTable::send(*m_responder, std::move(m_failure));
    }

    void answer(Reply reply)
    {
        m_answered = true;
        CommandTable::send(*m_responder, std::move(reply));
    }

private:
    ipc::ResponderPtr m_responder;
    Reply m_failure;
    bool m_answered = false;
};

} // namespace

Args::Args(Json values)
    : m_values(std::move(values))
{
}

bool Args::has(std::string_view key) const
{
    return m_values.contains(key);
}

std::string Args::text(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        throw std::logic_error(fmt::format("argument {} was not declared as required", key));
    return it->get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> Args::flag(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->get<bool>();
}

std::vector<std::string> Args::texts(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return {};
    return it->get<std::vector<std::string>>();
}

CommandTable::CommandTable(PoolExecutor& pool)
    : m_pool(pool)
{
}

void CommandTable::add(CommandSpec spec)
{
    if (!spec.body)
        throw std::logic_error(fmt::format("command {} has no body", spec.name));
    if (spec.runs == Runs::pool && !spec.failure)
        throw std::logic_error(fmt::format("pool command {} has no failure reply", spec.name));
    if (m_commands.contains(spec.name))
        throw std::logic_error(fmt::format("command {} is registered twice", spec.name));
    auto name = spec.name;
    m_commands.emplace(std::move(name), std::move(spec));
}

bool CommandTable::contains(std::string_view name) const
{
    return find(name) != nullptr;
}

const CommandSpec* CommandTable::find(std::string_view name) const
{
    auto it = m_commands.find(std::string(name));
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const
{
    std::vector<std::string> out;
    out.reserve(m_commands.size());
    for (const auto& [name, spec] : m_commands)
        out.push_back(name);
    return out;
}

void CommandTable::send(ipc::Responder& responder, Reply reply)
{
    if (auto* bytes = std::get_if<Bytes>(&reply))
        responder.bytes(std::move(*bytes));
    else
        responder.json(to_json_text(std::get<Json>(reply)));
}

void CommandTable::dispatch(ipc::Request request, ipc::ResponderPtr responder)
{
    const CommandSpec* spec = find(request.command);
    if (!spec) {
        responder->reject(not_found_message(request.command));
        return;
    }

    Json given;
    if (auto reason = parse_arguments(request.body, given)) {
        responder->reject(fmt::format("invalid args for command `{}`: {}", spec->name, *reason));
        return;
    }

    // Arguments are read in the order the command declares them; the first bad
    // one rejects the call before the guard is consulted.
    Json values = Json::object();
    for (const auto& arg : spec->args) {
        auto it = given.find(arg.key);
        bool absent = it == given.end() || (it->is_null() && !arg.required);
        if (absent) {
            if (arg.required) {
                responder->reject(
                    invalid_args_message(spec->name, arg.key, missing_key_message(spec->name, arg.key)));
                return;
            }
            continue;
        }
        if (auto reason = type_error(arg, *it)) {
            responder->reject(invalid_args_message(spec->name, arg.key, *reason));
            return;
        }
        values[arg.key] = *it;
    }

    if (!file_io::allowed(request.caller)) {
        send(*responder, spec->refused);
        return;
    }

    auto call = std::make_shared<Call>(Call{spec->name, std::move(request.caller), Args(std::move(values))});

    if (spec->runs == Runs::main) {
        try {
            send(*responder, spec->body(*call));
        } catch (...) {
            if (spec->failure)
                send(*responder, *spec->failure);
            else
                responder->reject(fmt::format("command {} failed", spec->name));
        }
        return;
    }

    auto pending = std::make_shared<PendingReply>(responder, *spec->failure);
    // The job holds its own copy of the body so the table may be gone by the time it runs.
    auto job = [pending = std::move(pending), call = std::move(call), body = spec->body]() mutable {
        try {
            pending->answer(body(*call));
        } catch (...) {
            // The failure reply goes out when `pending` is released below.
        }
        pending.reset();
    };
    try {
        m_pool.submit(std::move(job));
    } catch (...) {
        // The pool refused the job; it was destroyed unrun and `pending` answers.
    }
}

std::string not_found_message(std::string_view command)
{
    return fmt::format("Command {} not found", command);
}

std::string missing_key_message(std::string_view command, std::string_view key)
{
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string to_json_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace velm::lib
