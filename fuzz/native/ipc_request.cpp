// A command's request body from the page: parsed, checked against the declared
// arguments, and answered exactly once.
#include <memory>

#include "lib/command_table.h"
#include "lib/command_table_fakes.h"
#include "fuzz_input.h"

namespace {

using namespace velm::lib;

// Built on the first call and kept for the life of the process, so later inputs pay nothing for
// it. Both specs differ only in name and in where they run, which puts the same body through the
// two dispatch routes.
CommandTable& table()
{
    static InlineExecutor pool;
    static CommandTable* instance = [] {
        auto* made = new CommandTable(pool);
        for (auto runs : {Runs::main, Runs::pool}) {
            CommandSpec spec;
            spec.name = runs == Runs::main ? "probe" : "probe_pool";
            spec.runs = runs;
            // One required text and four optional arguments, covering four argument types between
            // them.
            spec.args = {{"a", ArgType::text, true},
                         {"b", ArgType::text, false},
                         {"c", ArgType::boolean, false},
                         {"d", ArgType::text_list, false},
                         {"e", ArgType::screen, false}};
            spec.refused = Json{{"status", "denied"}};
            spec.failure = Json{{"status", "failed"}};
            // Echoes the accepted values, so whatever passed the argument check is also serialised
            // below.
            spec.body = [](const Call& call) -> Reply { return Json{{"args", call.args.values()}}; };
            made->add(std::move(spec));
        }
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const char* command : {"probe", "probe_pool"}) {
        auto responder = std::make_shared<testing::RecordingResponder>();
        velm::ipc::Request request;
        request.command = command;
        request.body = std::string(velm::fuzz::as_text(data, size));
        // A fixed caller, so the request body is the only part that varies.
        request.caller = {"main", "velm-reader://localhost/index.html"};
        table().dispatch(std::move(request), responder);
        // The pool runs its job inline, so the count is final once dispatch returns. None or two
        // answers both trap.
        velm::fuzz::check(responder->calls() == 1);
        if (responder->kind() == testing::RecordingResponder::Kind::json)
            (void)responder->reply().dump();
    }
    return 0;
}
