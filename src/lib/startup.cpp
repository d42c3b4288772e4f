/*
 * Turns start-up, exit, window and open-document events into calls on the managed states, the main
 * window and the page's event sink. Setup comes first: it stages the command-line documents,
 * registers the listener handle and initialises the account. Documents that arrive later are
 * filtered, staged and announced with an event, either through one shared routine or, for a second
 * launch, on the listener's thread. An exit or close with account work pending is held back, and a
 * background waiter asks again once that work has ended.
 */
#include "lib/startup.h"

#include <thread>

#include "lib/incoming_paths.h"

namespace velm::lib {

using native_window::main_label;

void spawn_startup_region_warm(std::shared_ptr<AccountHooks> account, const Spawn& spawn)
{
    if (!account->has_enabled_regions())
        return;
    // The job holds its own reference to the account, so the account outlives the warm-up even if
    // the registry goes first.
    spawn([account] { account->warm_website_region(); });
}

Lifecycle::Lifecycle(ManagedStates& states, LifecycleServices services)
    : m_states(states)
    , m_services(std::move(services))
{
    // `spawn` is empty here only if the caller cleared its default; `sleep` has no default, so
    // leaving it unset is normal.
    if (!m_services.spawn)
        m_services.spawn = spawn_detached;
    if (!m_services.sleep)
        m_services.sleep = [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); };
}

std::expected<void, std::string> Lifecycle::setup(std::vector<fs::path> cli_paths,
                                                  std::optional<single_instance::SingleInstanceGuard> guard)
{
    auto& app = *m_services.app;
    auto& files = m_states.state<file_io::FileState>();
    if (!cli_paths.empty()) {
        // Nothing is reported: the page is not loaded yet and collects the pending
        // list during its boot.
        (void)m_services.stage(files, cli_paths);
    }

    if (guard) {
        auto handle = single_instance::start_listener(std::move(*guard),
                                                      [this](std::vector<fs::path> forwarded_files) {
                                                          forwarded(std::move(forwarded_files));
                                                      });
        m_states.manage(std::make_shared<single_instance::SingleInstanceHandle>(std::move(handle)));
    } else {
        // An empty handle is registered too, so lookups find one with or without a guard. Since
        // `manage` refuses a second value of a type, setup can run only once per registry.
        m_states.manage(std::make_shared<single_instance::SingleInstanceHandle>());
    }

    // Taken as a shared pointer rather than through `state`, because the warm-up job needs to
    // share ownership.
    auto account = m_states.try_state<AccountHooks>();
    if (!account)
        stop_program(std::string(fatal::state_missing) + type_name(typeid(AccountHooks)));
    account->initialize();
    spawn_startup_region_warm(account, m_services.spawn);

    auto window = app.window(main_label);
    if (!window)
        stop_program(fatal::main_window);
    if (auto installed = native_window::install(app, *window); !installed)
        return std::unexpected(installed.error());

    // `sleep` is copied and `app` refers to the application itself, so the job never touches this
    // Lifecycle.
    m_services.spawn([&app, sleep = m_services.sleep] { native_window::run_show_fallback(app, sleep); });
    return {};
}

bool Lifecycle::account_busy(AccountHooks& account)
{
    return account.has_pending_forget() || account.has_pending_persist();
}

void Lifecycle::release_single_instance()
{
    if (auto handle = m_states.try_state<single_instance::SingleInstanceHandle>())
        handle->release();
}

// With a persist pending, `exit_requested(3)` sets the flag, spawns one waiter and answers true. A
// repeat during the wait also answers true but starts no thread, and its code is dropped. The
// waiter then requests exit 3 again; a call that finds nothing pending releases the single
// instance and lets the exit go on.
bool Lifecycle::exit_requested(std::optional<int> code)
{
    auto account = m_states.try_state<AccountHooks>();
    if (account && account_busy(*account)) {
        if (!EXIT_AFTER_FORGET.exchange(true)) {
            auto* app = m_services.app;
            m_services.spawn([account, app, exit_code = code.value_or(0)] {
                account->wait_for_pending_forget();
                account->wait_for_pending_persist();
                // Cleared before asking again, so that if new account work has started by then,
                // the repeated request can spawn another waiter.
                EXIT_AFTER_FORGET.store(false);
                app->request_exit(exit_code);
            });
        }
        return true;
    }
    release_single_instance();
    return false;
}

void Lifecycle::exiting()
{
    release_single_instance();
}

void Lifecycle::open_urls(std::span<const std::string> urls)
{
    std::vector<fs::path> full;
    for (const auto& url : urls) {
        // A URL that gives no path is skipped; if none converts, the batch is empty and no event
        // is sent.
        if (auto path = file_url_to_path(url))
            full.push_back(std::move(*path));
    }
    open_from_outside(std::move(full), [this] {
        if (auto window = m_services.app->window(main_label)) {
            window->show();
            window->unminimize();
            window->focus();
        }
    });
}

void Lifecycle::raise_main_window(bool sync_chrome)
{
    auto window = m_services.app->window(main_label);
    if (!window)
        return;
    window->show();
    window->unminimize();
    window->focus();
    if (sync_chrome)
        native_window::sync_window_chrome(*window);
}

void Lifecycle::reopen(bool has_visible_window)
{
    if (!has_visible_window)
        raise_main_window(true);
}

void Lifecycle::window_resized(std::string_view label)
{
    if (label != main_label)
        return;
    if (auto window = m_services.app->window(main_label))
        native_window::sync_window_chrome(*window);
}

void Lifecycle::window_focused(std::string_view label)
{
    window_resized(label);
}

bool Lifecycle::close_requested(std::string_view label)
{
    auto account = m_states.try_state<AccountHooks>();
    if (!account || !account_busy(*account))
        return false;
    if (!CLOSE_AFTER_FORGET.exchange(true)) {
        auto* app = m_services.app;
        m_services.spawn([account, app, window_label = std::string(label)] {
            account->wait_for_pending_forget();
            account->wait_for_pending_persist();
            CLOSE_AFTER_FORGET.store(false);
            // Looked up afresh by label, as the window may have gone during the wait.
            if (auto window = app->window(window_label))
                window->request_close();
        });
    }
    return true;
}

// The label is ignored: the destruction of any window clears the staged files and disposes of the
// account.
void Lifecycle::window_destroyed(std::string_view)
{
    m_states.state<file_io::FileState>().clear();
    if (auto account = m_states.try_state<AccountHooks>())
        account->dispose();
    release_single_instance();
}

void Lifecycle::files_dropped(std::string_view label, std::vector<fs::path> paths)
{
    if (label != main_label)
        return;
    open_from_outside(std::move(paths), [this, window_label = std::string(label)] {
        if (auto window = m_services.app->window(window_label)) {
            window->unminimize();
            window->focus();
        }
    });
}

// Filtering and staging happen on the calling thread; the event and window work are posted to the
// main thread. A launch without usable documents leaves `payload` empty, yet still raises the
// window.
void Lifecycle::forwarded(std::vector<fs::path> files)
{
    auto kept = filter_velm_paths(files);
    std::optional<Json> payload;
    if (!kept.empty()) {
        // A batch that cannot be staged is dropped without an open-error event.
        if (auto staged = m_services.stage(m_states.state<file_io::FileState>(), kept))
            payload = opened_files_payload(*staged);
    }
    // The task captures `this`, so the Lifecycle must outlive whatever is still queued.
    m_services.app->run_on_main([this, payload = std::move(payload)] {
        if (payload)
            m_services.events->emit(std::string(opened_files_event), payload->dump());
        raise_main_window(true);
    });
}

// One staged document is enough for success: from `a.velm` and `b.txt`, the first opens and the
// second is dropped without an error.
void Lifecycle::open_from_outside(std::vector<fs::path> full, const std::function<void()>& on_staged)
{
    auto kept = filter_velm_paths(full);
    if (!kept.empty()) {
        auto staged = m_services.stage(m_states.state<file_io::FileState>(), kept);
        if (staged) {
            on_staged();
            m_services.events->emit(std::string(opened_files_event), opened_files_payload(*staged).dump());
            return;
        }
    }
    // Describes the unfiltered batch, since `kept` has already lost the paths that explain a
    // rejection. If staging fails for a lone `a.velm` of 17 MiB, the reason is "too-large"; an
    // empty batch sends nothing.
    if (auto payload = describe_rejected_paths(full))
        m_services.events->emit(std::string(open_error_event), payload->dump());
}

} // namespace velm::lib
