#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_state.h"
#include "agent_config/llm_key.h"
#include "file_io/embedded_files.h"
#include "file_io/file_state.h"
#include "lib/command_table.h"
#include "lib/startup_account.h"
#include "library/library_state.h"
#include "native_window/window_control.h"
#include "platform/dialogs/dialogs.h"
#include "updater/updater_state.h"

namespace velm::lib {

// Which part of the program a command belongs to.
enum class Owner {
    local_documents, // the file broker, bookshelf and samples
    transport,       // the binary claim frame
    window,          // the native window lifecycle
    library,         // the library of published works and the hub
    account,
    agent,
    updater,
};

// One row of the command surface, without its body: name, thread, argument
// keys in the order they are read, and the replies the table gives on its own.
// `refused` and `failure` are empty where the owning area builds them itself
// (account snapshots, the agent's and updater's failures); such an area supplies
// them when it registers its bodies.
struct CommandDeclaration {
    std::string name;
    Owner owner;
    Runs runs;
    std::vector<ArgSpec> args;
    std::optional<Reply> refused;
    std::optional<Reply> failure;
};

// Every command the page may call, in the order of the surface's table.
const std::vector<CommandDeclaration>& command_declarations();
const CommandDeclaration* find_declaration(std::string_view name);

// Builds a table entry from a declaration and a body. Replies the declaration
// leaves empty must be given here; a pool command needs a failure reply.
// Throws std::logic_error for an undeclared name or a missing reply.
CommandSpec command_spec(std::string_view name, Body body, std::optional<Reply> refused = std::nullopt,
                         std::optional<Reply> failure = std::nullopt);

// The managed states and services the registered bodies use.
struct CommandServices {
    file_io::FileState files;
    // The web files compiled into the program (built-in samples, bookshelf samples).
    std::shared_ptr<const file_io::EmbeddedFiles> embedded;
    // The application handle; it outlives the table.
    native_window::AppControl* app = nullptr;
    std::shared_ptr<AccountHooks> account;
    // The account state; the account commands are registered when it is given.
    std::optional<account::AccountState> account_state;
    // The native open and save dialogs.
    std::shared_ptr<dialogs::Dialogs> dialogs;
    // The language-model key's keychain item. The key commands are registered
    // only when a store is given.
    std::shared_ptr<agent_config::LlmKeyStore> llm_keys;
    // The library's managed state, and the account's region for it (the
    // stand-in answers "overseas" until the account exists).
    std::shared_ptr<library::LibraryState> library;
    std::shared_ptr<library::RegionSource> region = std::make_shared<library::OverseasRegion>();
    // The updater's managed state (the real transport unless one is given).
    std::shared_ptr<updater::UpdaterState> updater =
        std::make_shared<updater::UpdaterState>(updater::UpdaterState::make_default());
    // Hands the program over to the relaunch helper once a new tree is in
    // place: releases the single-instance socket and asks for the exit shortly
    // after the reply has gone out. Start-up supplies it; without it the
    // installation does not relaunch.
    std::function<void()> relaunch_handoff;
};

// Registers every command whose body exists. The account commands wait for
// `account_state`, the language-model key commands for `llm_keys`. The page gets
// "Command {} not found" for what is missing. A missing service is a
// broken start-up invariant: std::logic_error.
void register_commands(CommandTable& table, const CommandServices& services);

} // namespace velm::lib
