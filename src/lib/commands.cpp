/*
 * Holds the page's commands as rows of data and ties each name to the code that carries it out. A
 * row says where the command runs, which arguments it takes and what goes out when the caller is
 * refused or the body is lost; command_spec joins a row with a body, and register_commands hands
 * the result to the table. At call time the table has already checked the arguments, so a body
 * only reads them, calls into its module and turns the result into a Reply. The rows are built
 * once and then only read, while the bodies work on copies of the handles in CommandServices.
 * Registration is meant to run once per table, since the table throws on a repeated name.
 */
#include "lib/commands.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "account/account_flows.h"
#include "account/error_codes.h"
#include "agent_config/config_apply.h"
#include "agent_config/llm_key.h"
#include "file_io/bookshelf.h"
#include "file_io/bookshelf_commands.h"
#include "file_io/claim_frame.h"
#include "file_io/file_commands.h"
#include "file_io/reply.h"
#include "file_io/samples.h"
#include "hub/hub_commands.h"
#include "library/library_assets.h"
#include "library/library_commands.h"
#include "native_window/window_commands.h"

namespace velm::lib {

namespace {

using file_io::codes::picker_failed;
using file_io::codes::save_failed;
using file_io::codes::selection_unavailable;

// A required text argument. An explicit null does not count as absent here: it reaches the type
// check and fails there, so a body may read the key with Args::text without a test.
ArgSpec text(std::string key)
{
    return {std::move(key), ArgType::text, true};
}

// A text argument that may be left out. Absent and null both end up as nullopt in
// Args::optional_text, but an empty string stays a value, and a value of another type, such as a
// number, still rejects the call.
ArgSpec optional_text(std::string key)
{
    return {std::move(key), ArgType::text, false};
}

// A flag that may be left out. Only JSON true and false pass the type check; 1 or "true" rejects
// the call rather than being converted.
ArgSpec optional_flag(std::string key)
{
    return {std::move(key), ArgType::boolean, false};
}

Json not_opened()
{
    // Both pairs of braces are needed: the inner one is a key with its value, which makes the
    // whole an object. With a single pair nlohmann would build the array ["opened", false].
    return Json{{"opened", false}};
}

// The same answer with a reason, for instance {"opened": false, "error": {"code":
// "reader.permission-denied"}}.
Json not_opened(std::string_view code)
{
    return Json{{"opened", false}, {"error", Json{{"code", code}}}};
}

// Goes through text, so the result is this module's Json whatever JSON type account::to_json
// returns. Json keeps object keys sorted, so the key order of the source text does not survive.
Json snapshot_reply(const account::Snapshot& snapshot)
{
    return Json::parse(account::to_json(snapshot).dump());
}

// The failure reply of the two hub requests that fetch data. The page receives it when the pool
// job throws or is dropped, in the shape of a status with an error object.
Json hub_offline()
{
    return Json{{"status", "failed"}, {"error", Json{{"code", "reader.hub.offline"}}}};
}

// Builds the rows in the column order name, owner, thread, arguments, refused reply, failure
// reply. An empty {} in a reply column means that none is declared: a missing refused reply must
// then be passed to command_spec, and a pool row without a failure reply needs one there too, or
// CommandTable::add throws. account_logout, for example, leaves both empty and gets both at
// registration. Json(nullptr) is different from {}: it is an actual answer, JSON null.
std::vector<CommandDeclaration> build_declarations()
{
    const Reply denied = file_io::denied();
    const auto main = Runs::main;
    const auto pool = Runs::pool;
    const std::vector<ArgSpec> none;
    // The optional forms of these two arguments. Rows whose body reads the value with Args::text,
    // such as account_set_region for the region, declare text(...) instead, because Args::text
    // throws when the key is not there.
    const auto region = optional_text("region");
    const auto language = optional_text("language");
    using O = Owner;

    // The order inside an argument list shows in the answers, since the table checks in that order
    // and stops at the first bad one. An empty object sent to save_library_asset is rejected for
    // workSlug, and lang is not looked at. A key missing from the list is dropped before the body
    // runs, so a body that starts reading a new key needs it added here as well.
    std::vector<CommandDeclaration> rows{
        // Local documents.
        {"take_pending_open", O::local_documents, main, none, denied, {}},
        {"pick_files", O::local_documents, pool, none, denied, file_io::failed(picker_failed)},
        {"claim_selection", O::local_documents, pool, {text("selectionId")}, denied,
         file_io::denied(selection_unavailable)},
        {"claim_selection_bytes", O::transport, pool, {text("selectionId")}, file_io::refused_claim_frame(),
         file_io::unavailable_claim_frame()},
        {"prepare_export", O::local_documents, main, {text("nativeSessionId")}, denied, {}},
        {"save_original", O::local_documents, pool, {text("exportId")}, denied, file_io::failed(save_failed)},
        {"release_session", O::local_documents, main, {text("nativeSessionId")}, denied, {}},
        {"get_session_local_path", O::local_documents, main, {text("nativeSessionId")}, denied, {}},
        {"list_local_assets", O::local_documents, main, none, denied, {}},
        {"open_local_asset_item", O::local_documents, main, {text("itemId")}, denied, {}},
        {"remove_local_asset_item", O::local_documents, main, {text("itemId")}, denied, {}},
        {"record_local_asset_open", O::local_documents, main,
         {optional_text("nativeSessionId"), optional_text("sampleSlug"), optional_text("title")}, denied, {}},
        {"list_bundled_samples", O::local_documents, main, none, denied, {}},
        {"select_bundled_sample", O::local_documents, main, {text("slug")}, denied, {}},
        // Native window.
        {"reader_window_ready", O::window, main, none, denied, {}},
        {"reader_dispose", O::window, main, none, denied, {}},
        // Library and hub.
        {"fetch_library_catalog", O::library, pool, {optional_flag("bundledOnly")}, denied,
         file_io::failed("reader.library.catalog-unavailable")},
        {"sync_official_whitepaper", O::library, pool, {text("lang"), optional_flag("force")}, denied,
         file_io::failed("reader.library.catalog-unavailable")},
        {"open_official_whitepaper", O::library, pool, {text("lang")}, denied,
         file_io::failed("reader.library.open-failed")},
        {"save_library_asset", O::library, pool, {text("workSlug"), text("lang")}, denied,
         file_io::failed(save_failed)},
        {"open_library_asset", O::library, pool, {text("workSlug"), text("lang")}, denied,
         file_io::failed("reader.library.open-failed")},
        {"download_library_asset", O::library, pool, {text("workSlug"), text("lang")}, denied,
         file_io::failed("reader.library.download-failed")},
        {"fetch_hub_index", O::library, pool, none, denied, hub_offline()},
        {"download_hub_asset_verified", O::library, pool,
         {text("url"), optional_text("fallbackUrl"), text("fileName"), text("expectedSha256"), optional_text("mode")},
         denied, hub_offline()},
        {"open_hub_website", O::library, pool, none, not_opened("reader.permission-denied"),
         not_opened("reader.external-link-unavailable")},
        // Account: the denied snapshot comes from the account state.
        {"account_snapshot", O::account, main, none, {}, {}},
        {"account_sign_in", O::account, main,
         {region, language, optional_text("originalServiceUrl"), {"screen", ArgType::screen, false}}, {}, {}},
        {"account_cancel", O::account, main, none, {}, {}},
        {"account_refresh", O::account, main, none, {}, {}},
        {"account_dispose", O::account, main, none, {}, {}},
        {"account_send_otp", O::account, main, {text("email"), region, language}, {}, {}},
        {"account_verify_otp", O::account, main,
         {text("email"), text("code"), optional_flag("productUpdatesOptIn"), region, language}, {}, {}},
        {"account_password_login", O::account, main, {text("identifier"), text("password"), region, language}, {},
         {}},
        {"account_register_precheck", O::account, main, {text("email"), text("password"), region, language}, {}, {}},
        {"account_register_phone_otp_send", O::account, main, {text("email"), text("phone"), region, language}, {},
         {}},
        {"account_register_email_otp_send", O::account, main,
         {text("email"), text("password"), optional_flag("productUpdatesOptIn"), optional_flag("crossBorderConsent"),
          region, language},
         {}, {}},
        {"account_register_complete", O::account, main,
         {text("email"), text("password"), optional_text("phone"), text("code"), optional_flag("productUpdatesOptIn"),
          optional_flag("crossBorderConsent"), region, language},
         {}, {}},
        {"account_reset_password_send", O::account, main, {text("email"), region, language}, {}, {}},
        {"account_reset_password_complete", O::account, main,
         {text("email"), text("code"), text("newPassword"), region, language}, {}, {}},
        {"account_bind_phone_send", O::account, main,
         {text("email"), text("password"), text("phone"), region, language}, {}, {}},
        {"account_bind_phone_complete", O::account, main,
         {text("email"), text("password"), text("phone"), text("code"), region, language}, {}, {}},
        {"account_logout", O::account, pool, none, {}, {}},
        {"account_set_region", O::account, pool, {text("region")}, {}, {}},
        {"account_resolve_auth_region", O::account, pool, {text("language")}, Json(nullptr), {}},
        {"account_open_website", O::account, pool, {text("language")}, not_opened(), {}},
        {"account_open_reset", O::account, pool, {region, text("language")}, not_opened(), {}},
        {"account_open_profile", O::account, pool, {text("language")}, not_opened(), {}},
        // Agent integration.
        {"preview_local_agent_config", O::agent, main,
         {text("agentId"), {"assetPaths", ArgType::text_list, true}, optional_text("serverName")}, denied, {}},
        {"apply_local_agent_config", O::agent, main,
         {text("agentId"), {"assetPaths", ArgType::text_list, true}, text("expectedAfterSha256"),
          optional_text("serverName")},
         denied, {}},
        {"llm_key_get", O::agent, pool, none, denied, {}},
        {"llm_key_set", O::agent, pool, {text("key")}, denied, {}},
        {"llm_key_clear", O::agent, pool, none, denied, {}},
        // Self-update.
        {"reader_app_info", O::updater, main, none, denied, {}},
        {"check_for_updates", O::updater, pool, {optional_flag("force")}, denied, {}},
        {"open_update_download", O::updater, pool, {optional_text("target"), language}, not_opened(), {}},
        {"install_update_and_relaunch", O::updater, pool, none, denied, {}},
    };
    return rows;
}

// Fills one structure for all the flows that share the FlowArgs signature. A key that the called
// command does not declare was already dropped by the table and reads as absent: account_send_otp
// declares email, region and language, so its code and password are empty even if the page sent
// them.
account::FlowArgs flow_args(const Args& args)
{
    account::FlowArgs flow;
    // Folds absent into empty text, so a flow cannot tell a missing code from "". Where the row
    // marks the key as required, absence has already been rejected.
    auto take = [&args](std::string_view key) { return args.optional_text(key).value_or(std::string()); };
    flow.email = take("email");
    flow.identifier = take("identifier");
    flow.code = take("code");
    // Kept optional, unlike the fields above, because account_register_complete may be called
    // without a phone and the flow can then tell that apart from an empty one.
    flow.phone = args.optional_text("phone");
    // Completing a reset sends its password as newPassword. No row declares both keys, so the
    // fallback cannot pick the wrong one. The test is for presence: an empty password is kept as
    // it is and does not lead on to newPassword.
    auto password = args.optional_text("password");
    if (!password)
        password = args.optional_text("newPassword");
    flow.password = account::SecretText(password.value_or(std::string()));
    // Consent that was not sent counts as not given, here and on the next line.
    flow.product_updates_opt_in = args.flag("productUpdatesOptIn").value_or(false);
    flow.cross_border_consent = args.flag("crossBorderConsent").value_or(false);
    flow.region = args.optional_text("region");
    flow.language = args.optional_text("language");
    return flow;
}

// The account's sign-in, registration, reset, binding, refresh, region and page commands.
void register_account_flows(CommandTable& table, const account::AccountState& state, const Json& denied_snapshot)
{
    using Flow = account::Snapshot (*)(const account::AccountState&, account::FlowArgs);
    // These functions have the same signature, so one loop can bind them. A function with other
    // parameters does not fit the pointer type and gets its own registration below. A name here
    // without a matching row makes command_spec throw during registration.
    const std::pair<const char*, Flow> flows[] = {
        {"account_send_otp", account::account_send_otp},
        {"account_verify_otp", account::account_verify_otp},
        {"account_password_login", account::account_password_login},
        {"account_register_precheck", account::account_register_precheck},
        {"account_register_phone_otp_send", account::account_register_phone_otp_send},
        {"account_register_email_otp_send", account::account_register_email_otp_send},
        {"account_register_complete", account::account_register_complete},
        {"account_reset_password_send", account::account_reset_password_send},
        {"account_reset_password_complete", account::account_reset_password_complete},
        {"account_bind_phone_send", account::account_bind_phone_send},
        {"account_bind_phone_complete", account::account_bind_phone_complete},
    };
    for (const auto& [name, flow] : flows) {
        // The body copies the state and the function pointer, so it does not depend on this array
        // after the function returns. These rows run on the main thread and declare no failure
        // reply, so a flow that throws ends as the table's "command ... failed" rejection.
        table.add(command_spec(
            name, [state, flow](const Call& call) -> Reply { return snapshot_reply(flow(state, flow_args(call.args))); },
            denied_snapshot));
    }
    // Registered apart from the loop because it takes SignInArgs instead of FlowArgs.
    table.add(command_spec(
        "account_sign_in",
        [state](const Call& call) -> Reply {
            account::SignInArgs args;
            args.region = call.args.optional_text("region");
            args.language = call.args.optional_text("language");
            args.original_service_url = call.args.optional_text("originalServiceUrl");
            // The table lets only "login" and "signup" through, so parse_screen sees nothing else.
            // Without the argument the default of SignInArgs stays in place.
            if (auto screen = call.args.optional_text("screen"))
                args.screen = account::parse_screen(*screen);
            return snapshot_reply(account::account_sign_in(state, args));
        },
        denied_snapshot));
    table.add(command_spec(
        "account_refresh", [state](const Call&) -> Reply { return snapshot_reply(state.refresh_for_generation({})); },
        denied_snapshot));
    // The answer when the switching job throws or is dropped: the denied snapshot with its error
    // replaced. It is built now because it has to be ready even if the job never runs.
    account::Snapshot switch_lost = account::denied_snapshot();
    switch_lost.error = "reader.account.credential-store-unavailable";
    table.add(command_spec(
        "account_set_region",
        [state](const Call& call) -> Reply {
            return snapshot_reply(account::account_set_region(state, call.args.text("region")));
        },
        denied_snapshot, snapshot_reply(switch_lost)));
    // Passing nullopt keeps the refused reply of the row, which is JSON null. The failure reply is
    // null as well, so the page sees the same answer for a refused caller, a lost job and a
    // language that yields no region.
    table.add(command_spec(
        "account_resolve_auth_region",
        [state](const Call& call) -> Reply {
            auto region = account::account_resolve_auth_region(state, call.args.text("language"));
            // The answer is a bare JSON string or null, not an object.
            return region ? Json(std::string(*region)) : Json(nullptr);
        },
        std::nullopt, Json(nullptr)));
    // The functions that open a page return a reason when they fail and nothing when they succeed,
    // hence the negation: nullopt gives {"opened": true}, any reason gives {"opened": false}. The
    // reason itself is not passed on to the page.
    auto opened = [](std::optional<std::string_view> failure) -> Reply { return Json{{"opened", !failure}}; };
    // The row's refused reply is also {"opened": false}, so for the three page commands here a
    // refusal, a failure and a lost job look alike.
    table.add(command_spec(
        "account_open_profile",
        [state, opened](const Call& call) -> Reply { return opened(state.open_profile(call.args.text("language"))); },
        std::nullopt, not_opened()));
    // The region may be missing here and is handed on as nullopt, while the language is required
    // by the row.
    table.add(command_spec(
        "account_open_reset",
        [state, opened](const Call& call) -> Reply {
            return opened(state.open_password_reset(call.args.optional_text("region"), call.args.text("language")));
        },
        std::nullopt, not_opened()));
    table.add(command_spec(
        "account_open_website",
        [state, opened](const Call& call) -> Reply {
            return opened(state.open_official_website(call.args.text("language")));
        },
        std::nullopt, not_opened()));
}

} // namespace

const std::vector<CommandDeclaration>& command_declarations()
{
    // Built on the first call, which the language makes safe between threads and independent of
    // the order in which other statics are set up. The vector is not changed afterwards, so
    // references and pointers into it stay valid until the program ends.
    static const std::vector<CommandDeclaration> rows = build_declarations();
    return rows;
}

// Finds a row by its exact, case-sensitive name, or returns null. The result points into the
// static rows and must not be freed. If two rows had the same name, the first would hide the
// second.
const CommandDeclaration* find_declaration(std::string_view name)
{
    for (const auto& row : command_declarations())
        if (row.name == name)
            return &row;
    return nullptr;
}

// Joins the declared row with a body. A reply passed in takes precedence over the one in the row.
// An undeclared name, or a command with no refused reply from either side, throws
// std::logic_error, so such slips surface at registration and not on the first call. A pool
// command still lacking a failure reply gets through here and is caught by CommandTable::add.
CommandSpec command_spec(std::string_view name, Body body, std::optional<Reply> refused,
                         std::optional<Reply> failure)
{
    const auto* row = find_declaration(name);
    if (!row)
        throw std::logic_error(fmt::format("command {} is not declared", name));
    // The values are positional and must follow the member order of CommandSpec. The {} stands in
    // for the refused reply, which alone would be JSON null; the lines below either replace it or
    // throw.
    CommandSpec spec{row->name, row->runs, row->args, {}, failure ? failure : row->failure, std::move(body)};
    // The account rows that answer with a snapshot declare no refused reply, so leaving the
    // argument out for one of them ends in the throw below instead of sending the page a null.
    if (refused)
        spec.refused = std::move(*refused);
    else if (row->refused)
        spec.refused = *row->refused;
    else
        throw std::logic_error(fmt::format("command {} needs its refused reply", name));
    return spec;
}

// Adds the commands to an empty or otherwise unrelated table. The key store and the account state
// may be missing; their commands are then left out, although their rows remain, and the table
// rejects calls to them as not found. A throw partway through leaves the commands added before it
// in place.
void register_commands(CommandTable& table, const CommandServices& services)
{
    // Tested before the first add, so the table is untouched when this throws. The bodies
    // dereference these handles without testing them again and rely on this check.
    if (!services.embedded || !services.app || !services.account || !services.dialogs || !services.library ||
        !services.region || !services.updater)
        throw std::logic_error("commands registered without their managed states");
    // Each body captures its own handle of every state it uses, so a pool job
    // keeps them alive for as long as it runs.
    file_io::FileState files = services.files;
    // These two are references into `services`, but capturing them by value copies the handles
    // they refer to. The bodies therefore do not need `services` to outlive this function.
    const auto& embedded = services.embedded;
    const auto& dialogs = services.dialogs;

    // Opening documents, sessions, export and save.
    table.add(command_spec("take_pending_open", [files](const Call& call) -> Reply {
        return file_io::take_pending_open(call.caller, files);
    }));
    table.add(command_spec("pick_files", [files, dialogs](const Call& call) -> Reply {
        return file_io::pick_files(call.caller, files, *dialogs);
    }));
    table.add(command_spec("claim_selection", [files](const Call& call) -> Reply {
        return file_io::claim_selection(files, call.args.text("selectionId"));
    }));
    table.add(command_spec("prepare_export", [files](const Call& call) -> Reply {
        return file_io::prepare_export(call.caller, files, call.args.text("nativeSessionId"));
    }));
    table.add(command_spec("save_original", [files, dialogs](const Call& call) -> Reply {
        return file_io::save_original(call.caller, files, *dialogs, call.args.text("exportId"));
    }));
    table.add(command_spec("release_session", [files](const Call& call) -> Reply {
        return file_io::release_session(call.caller, files, call.args.text("nativeSessionId"));
    }));
    table.add(command_spec("get_session_local_path", [files](const Call& call) -> Reply {
        return file_io::get_session_local_path(call.caller, files, call.args.text("nativeSessionId"));
    }));

    // Bookshelf.
    table.add(command_spec("list_local_assets", [files](const Call& call) -> Reply {
        return file_io::list_local_assets(call.caller, files);
    }));
    // Without `mutable` the captured `files` would be const inside the body. This command runs on
    // the main thread straight from the table's stored body, so the same captured copy serves one
    // call after another.
    table.add(command_spec("open_local_asset_item", [files, embedded](const Call& call) mutable -> Reply {
        return file_io::open_local_asset_item(call.caller, files, *embedded, call.args.text("itemId"));
    }));
    table.add(command_spec("remove_local_asset_item", [files](const Call& call) -> Reply {
        return file_io::remove_local_asset_item(call.caller, files, call.args.text("itemId"));
    }));
    // All three arguments are optional, and the call is passed on even when none was given.
    table.add(command_spec("record_local_asset_open", [files, embedded](const Call& call) -> Reply {
        auto session = call.args.optional_text("nativeSessionId");
        auto slug = call.args.optional_text("sampleSlug");
        auto title = call.args.optional_text("title");
        // The views point into the three locals above, which live until the call has returned. The
        // return type is spelled out because the two branches return different types and deduction
        // would fail.
        auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
            if (text)
                return std::string_view(*text);
            return std::nullopt;
        };
        return file_io::record_local_asset_open(call.caller, files, *embedded, view(session), view(slug), view(title));
    }));

    // Native window.
    table.add(command_spec("reader_window_ready", [app = services.app](const Call& call) -> Reply {
        return native_window::reader_window_ready(call.caller, *app);
    }));
    table.add(command_spec("reader_dispose", [files, account = services.account](const Call& call) -> Reply {
        return native_window::reader_dispose(call.caller, files, *account);
    }));

    // Built-in samples.
    table.add(command_spec("list_bundled_samples", [embedded](const Call& call) -> Reply {
        return file_io::list_bundled_samples(call.caller, *embedded);
    }));
    table.add(command_spec("select_bundled_sample",
                           [files, embedded](const Call& call) mutable -> Reply {
                               return file_io::select_bundled_sample(call.caller, files, *embedded,
                                                                     call.args.text("slug"));
                           }));

    // The binary claim.
    table.add(command_spec("claim_selection_bytes", [files](const Call& call) -> Reply {
        return file_io::claim_selection_bytes(files, call.args.text("selectionId"));
    }));

    // Library.
    library::SampleLoader samples = [embedded](std::string_view slug) -> std::optional<file_io::OriginalFile> {
        auto resolved = file_io::resolve_bundled_sample_file(*embedded, slug);
        if (!resolved)
            return std::nullopt;
        // The explicit move is needed because a member of a local is not moved automatically on
        // return; without it the file would be copied.
        return std::move(resolved->file);
    };
    // The region is read inside the body, at call time, so a region switched after registration
    // applies to the next call. The other library bodies that use the region do the same.
    table.add(command_spec("fetch_library_catalog",
                           [library = services.library, region = services.region, samples](const Call& call) -> Reply {
                               return library::fetch_library_catalog(*library, region->active_region_str(),
                                                                     call.args.flag("bundledOnly"), samples);
                           }));
    // `force` goes on as an optional, so the library can tell a flag that was left out from an
    // explicit false.
    table.add(command_spec("sync_official_whitepaper", [library = services.library, samples](const Call& call) -> Reply {
        return library::sync_official_whitepaper(*library, call.args.text("lang"), call.args.flag("force"), samples);
    }));
    table.add(command_spec("open_official_whitepaper",
                           [library = services.library, files, samples](const Call& call) -> Reply {
                               return library::open_official_whitepaper_reply(*library, files, call.args.text("lang"),
                                                                              samples);
                           }));
    table.add(command_spec("download_library_asset", [library = services.library, region = services.region, files,
                                                      samples](const Call& call) -> Reply {
        return library::download_library_asset(*library, files, call.args.text("workSlug"), call.args.text("lang"),
                                               region->active_region_str(), samples);
    }));
    table.add(command_spec("open_library_asset", [library = services.library, region = services.region, files,
                                                  samples](const Call& call) -> Reply {
        return library::open_library_asset(*library, files, call.args.text("workSlug"), call.args.text("lang"),
                                           region->active_region_str(), samples);
    }));
    table.add(command_spec("save_library_asset", [library = services.library, region = services.region, files,
                                                  dialogs, samples](const Call& call) -> Reply {
        return library::save_library_asset(call.caller, *library, files, *dialogs, call.args.text("workSlug"),
                                           call.args.text("lang"), region->active_region_str(), samples);
    }));

    // Agent integration: host configuration preview and apply.
    table.add(command_spec("preview_local_agent_config", [](const Call& call) -> Reply {
        // The row requires assetPaths, so an empty vector here means that the page sent an empty
        // list, not that the key was missing.
        auto paths = call.args.texts("assetPaths");
        return agent_config::preview_local_agent_config(call.caller, call.args.text("agentId"), paths,
                                                        call.args.optional_text("serverName"));
    }));
    // Takes the arguments of the preview plus expectedAfterSha256. The row makes that one
    // required, so a call without it is rejected before this body runs.
    table.add(command_spec("apply_local_agent_config", [](const Call& call) -> Reply {
        auto paths = call.args.texts("assetPaths");
        return agent_config::apply_local_agent_config(call.caller, call.args.text("agentId"), paths,
                                                      call.args.text("expectedAfterSha256"),
                                                      call.args.optional_text("serverName"));
    }));
    // The language-model key, when the keychain store exists.
    if (auto keys = services.llm_keys) {
        // The key rows declare no failure reply, so each of the three commands brings its own code
        // for a job that throws or is dropped. The refused reply still comes from the row.
        table.add(command_spec(
            "llm_key_get", [keys](const Call& call) -> Reply { return agent_config::llm_key_get(call.caller, *keys); },
            std::nullopt, agent_config::llm_key_error("credential-store-unavailable")));
        table.add(command_spec(
            "llm_key_set",
            [keys](const Call& call) -> Reply {
                return agent_config::llm_key_set(call.caller, *keys, call.args.text("key"));
            },
            std::nullopt, agent_config::llm_key_error("credential-store-write-failed")));
        table.add(command_spec(
            "llm_key_clear",
            [keys](const Call& call) -> Reply { return agent_config::llm_key_clear(call.caller, *keys); },
            std::nullopt, agent_config::llm_key_error("credential-store-delete-failed")));
    }

    // Hub. Each request builds its own transport; nothing is shared between them.
    table.add(command_spec("fetch_hub_index", [](const Call&) -> Reply {
        hub::HttpHubTransport transport;
        return hub::fetch_hub_index(transport);
    }));
    table.add(command_spec("download_hub_asset_verified", [files, dialogs](const Call& call) -> Reply {
        hub::HttpHubTransport transport;
        // Filled by position, so the order must follow the members of DownloadArgs. The url,
        // fileName and expectedSha256 values have the same type here, and swapping two of them
        // would still compile.
        hub::DownloadArgs args{call.args.text("url"), call.args.optional_text("fallbackUrl"),
                               call.args.text("fileName"), call.args.text("expectedSha256"),
                               call.args.optional_text("mode")};
        return hub::download_hub_asset_verified(call.caller, files, *dialogs, transport, args);
    }));
    // Both special replies come from the row and differ in their code: reader.permission-denied
    // for a refused caller, reader.external-link-unavailable for a job that was lost.
    table.add(command_spec("open_hub_website", [](const Call&) -> Reply { return hub::open_hub_website(); }));

    // Account. The refused reply is the denied snapshot, which reads no state.
    if (const auto& account_state = services.account_state) {
        // Converted once and copied into each command that answers with a snapshot, including
        // those added by register_account_flows.
        const Json denied_snapshot = snapshot_reply(account::denied_snapshot());
        // A copy, which each body below copies again, so none of them refers back to `services`.
        auto state = *account_state;
        table.add(command_spec(
            "account_snapshot", [state](const Call&) -> Reply { return snapshot_reply(state.snapshot()); },
            denied_snapshot));
        // `mutable` lets the body call cancel on its captured state as a non-const object;
        // account_dispose does the same for dispose.
        table.add(command_spec(
            "account_cancel", [state](const Call&) mutable -> Reply { return snapshot_reply(state.cancel()); },
            denied_snapshot));
        table.add(command_spec(
            "account_dispose", [state](const Call&) mutable -> Reply { return snapshot_reply(state.dispose()); },
            denied_snapshot));
        // As with the region switch, a denied snapshot carrying its own error, prepared for a job
        // that throws or never runs.
        account::Snapshot logout_lost = account::denied_snapshot();
        logout_lost.error = std::string(account::reason::logout_failed);
        // The order decides what a failure leaves behind. If clearing the bookshelf throws,
        // account_logout is not called; if account_logout throws, the bookshelf has already been
        // cleared. The page gets logout_lost in both cases.
        table.add(command_spec(
            "account_logout",
            [state, files](const Call&) -> Reply {
                // The bookshelf belongs to the signed-in reader: it goes first.
                file_io::clear_bookshelf(files);
                return snapshot_reply(account::account_logout(state));
            },
            denied_snapshot, snapshot_reply(logout_lost)));
        register_account_flows(table, state, denied_snapshot);
    }

    // Self-update.
    table.add(command_spec("reader_app_info", [state = services.updater](const Call&) -> Reply {
        return updater::reader_app_info(*state);
    }));
    // The row has no failure reply for this pool command, so the one from the updater module is
    // passed here; the table would refuse the command without it.
    table.add(command_spec(
        "check_for_updates",
        [state = services.updater](const Call& call) -> Reply {
            return updater::check_for_updates(*state, call.args.flag("force"));
        },
        std::nullopt, updater::check_lost()));
    table.add(command_spec(
        "open_update_download",
        [state = services.updater](const Call& call) -> Reply {
            return updater::open_update_download(*state, call.args.optional_text("target"),
                                                 call.args.optional_text("language"));
        },
        std::nullopt, not_opened()));
    table.add(command_spec(
        "install_update_and_relaunch",
        [state = services.updater, handoff = services.relaunch_handoff](const Call&) -> Reply {
            // The status decides whether the handoff runs: {"status": "relaunching"} calls it,
            // while another status or none at all, which reads as "", does not. A reply that is
            // not an object makes value() throw, and the page then receives the failure reply.
            Json reply = state->install_update_blocking();
            // Only a scheduled relaunch ends this process; every other answer
            // leaves it running.
            if (reply.value("status", "") == "relaunching" && handoff)
                handoff();
            // The table sends the reply only after this returns, so the handoff has already run by
            // then. If the handoff throws, the failure reply goes out in place of this one.
            return reply;
        },
        std::nullopt, updater::install_lost()));
}

} // namespace velm::lib
