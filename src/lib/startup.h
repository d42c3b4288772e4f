#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_io/file_state.h"
#include "lib/ipc.h"
#include "lib/managed_state.h"
#include "lib/startup_account.h"
#include "native_window/window_control.h"
#include "native_window/window_lifecycle.h"
#include "single_instance/single_instance.h"

namespace velm::lib {

namespace fs = std::filesystem;

// An exit was held back while account work is pending; its waiter will re-issue it.
inline std::atomic<bool> EXIT_AFTER_FORGET{false};
// A window close was held back the same way.
inline std::atomic<bool> CLOSE_AFTER_FORGET{false};

// Stages documents from outside the page as pending opens (the broker's
// `open_paths`): the staged records, or a reason code.
using StagePaths =
    std::function<std::expected<std::vector<file_io::SelectedFile>, std::string>(file_io::FileState&, std::span<const fs::path>)>;

// Starts a background job on a thread of its own.
using Spawn = std::function<void(std::function<void()>)>;

// What the start-up and shutdown handlers act on besides the managed states.
struct LifecycleServices {
    native_window::AppControl* app = nullptr;
    ipc::EventSink* events = nullptr;
    StagePaths stage;
    Spawn spawn = spawn_detached;
    native_window::Sleep sleep;
};

// Starts `warm_website_region` on a thread of its own when the account has
// regions enabled.
void spawn_startup_region_warm(std::shared_ptr<AccountHooks> account, const Spawn& spawn);

// The application's life cycle: the setup step, the run events and the window
// events. Every handler runs on the main thread, except `forwarded`, which the
// single-instance listener calls on its own thread. The managed states must be
// registered (file broker, account) before any handler runs.
class Lifecycle {
public:
    Lifecycle(ManagedStates& states, LifecycleServices services);

    // The setup step, once the application exists: stage the command-line
    // documents, start the listener (registering its handle, or an empty one),
    // initialise the account, lay out the main window and start the show fallback.
    std::expected<void, std::string> setup(std::vector<fs::path> cli_paths,
                                           std::optional<single_instance::SingleInstanceGuard> guard);

    // Run events. `exit_requested` answers true when the exit is held back.
    bool exit_requested(std::optional<int> code);
    void exiting();
    // Documents the system asks the application to open, as URLs.
    void open_urls(std::span<const std::string> urls);
    void reopen(bool has_visible_window);

    // Window events. `close_requested` answers true when the close is held back.
    void window_resized(std::string_view label);
    void window_focused(std::string_view label);
    bool close_requested(std::string_view label);
    void window_destroyed(std::string_view label);
    void files_dropped(std::string_view label, std::vector<fs::path> paths);

    // The files of a second launch (the single-instance listener's thread).
    void forwarded(std::vector<fs::path> files);

private:
    // Filters, stages and reports one batch from outside. `on_staged` runs the
    // window actions of the triggering event before "reader://opened-files".
    void open_from_outside(std::vector<fs::path> full, const std::function<void()>& on_staged);
    bool account_busy(AccountHooks& account);
    void release_single_instance();
    void raise_main_window(bool sync_chrome);

    ManagedStates& m_states;
    LifecycleServices m_services;
};

} // namespace velm::lib
