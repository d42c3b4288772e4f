#include "lib/run.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "account/account_state.h"
#include "account/service_client.h"
#include "agent_config/keychain_llm_key_store.h"
#include "file_io/download_saver.h"
#include "file_io/file_commands.h"
#include "file_io/file_state.h"
#include "lib/command_table.h"
#include "lib/commands.h"
#include "lib/incoming_paths.h"
#include "lib/managed_state.h"
#include "lib/startup.h"
#include "lib/startup_account.h"
#include "lib/startup_fatal.h"
#include "lib/worker_pool.h"
#include "library/library_state.h"
#include "platform/dialogs/gtk/gtk_dialogs.h"
#include "platform/dialogs/seam_dialogs.h"
#include "platform/http/curl_client.h"
#include "platform/http/test_routes.h"
#include "platform/opener/browser_opener.h"
#include "platform/shell/embedded_files.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_events.h"
#include "single_instance/single_instance.h"
#include "updater/updater_state.h"

namespace velm {

namespace {

bool has_flag(int argc, char** argv, std::string_view flag)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == flag)
            return true;
    }
    return false;
}

// The background jobs of start-up and shutdown (show fallback, region warm-up,
// exit and close waiters). Their sleeps end early once the application has
// exited, and run() waits for all of them before the shell goes away, so none
// can reach a window or the application handle after that.
class BackgroundJobs {
public:
    ~BackgroundJobs() { stop_and_join(); }

    void spawn(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        try {
            m_threads.emplace_back(std::move(job));
        } catch (const std::system_error& error) {
            lib::stop_program(lib::fatal::spawn_failed, error.what());
        }
    }

    void sleep(std::chrono::nanoseconds delay)
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, delay, [this] { return m_stopping; });
    }

    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    void stop_and_join()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        for (auto& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

// An application handle whose requests are dropped once the application has
// exited, for the jobs that may still be winding down.
class StoppableApp final : public native_window::AppControl {
public:
    StoppableApp(native_window::AppControl& app, BackgroundJobs& jobs)
        : m_app(app)
        , m_jobs(jobs)
    {
    }
    native_window::WindowPtr window(std::string_view label) override
    {
        return m_jobs.stopping() ? nullptr : m_app.window(label);
    }
    void request_exit(int code) override
    {
        if (!m_jobs.stopping())
            m_app.request_exit(code);
    }
    bool on_main_thread() const override { return m_app.on_main_thread(); }
    void run_on_main(std::function<void()> task) override
    {
        if (!m_jobs.stopping())
            m_app.run_on_main(std::move(task));
    }

private:
    native_window::AppControl& m_app;
    BackgroundJobs& m_jobs;
};

} // namespace

int run(int argc, char** argv)
{
    // Decide about the single instance before any display is touched: a launch
    // that hands its documents to a running reader ends here without a window.
    const std::vector<std::string> args(argv, argv + argc);
    auto cli_paths = lib::collect_cli_velm_paths(args);
    auto acquisition = single_instance::acquire_default(cli_paths);
    if (std::holds_alternative<single_instance::AlreadyRunning>(acquisition))
        return 0;
    std::mutex guard_mutex;
    std::optional<single_instance::SingleInstanceGuard> guard_slot;
    if (auto* guard = std::get_if<single_instance::SingleInstanceGuard>(&acquisition))
        guard_slot = std::move(*guard);

    shell::ShellOptions options;
    options.automation = has_flag(argc, argv, "--automation");
    // The test seams for outside services exist only for a reader under automation.
    if (options.automation) {
        http::install_test_routes(http::test_routes_from_env());
        opener::install_test_opener(opener::test_opener_from_env());
        if (const char* mode = std::getenv("VELM_TEST_TRANSLATION_MODE"))
            options.test_translation_mode = mode;
    }
    auto app = shell::Shell::create(argc, argv, options);
    if (!app) {
        if (guard_slot)
            ::unlink(guard_slot->socket_path.c_str());
        std::fputs("velm-reader: cannot open a display\n", stderr);
        return 1;
    }

    // The managed states, in their start-up order.
    lib::ManagedStates states;
    file_io::FileState files;
    states.manage(std::make_shared<file_io::FileState>(files));
    auto library = std::make_shared<library::LibraryState>(library::LibraryState::make_default());
    states.manage(library);
    // The account publishes its snapshots through the shell's event sink, which
    // lives as long as `app`; the state is disposed before `app` goes away.
    std::shared_ptr<ipc::EventSink> account_events(std::shared_ptr<void>(), &app->events());
    auto account_state = account::AccountState::from_env(
        std::make_shared<account::HttpServices>(http::CurlClient::create(http::CurlOptions{})));
    std::shared_ptr<lib::AccountHooks> account =
        std::make_shared<lib::AccountStateHooks>(account_state, std::move(account_events));
    states.manage<lib::AccountHooks>(account);
    auto update_state = std::make_shared<updater::UpdaterState>(updater::UpdaterState::make_default());
    states.manage(update_state);

    BackgroundJobs jobs;
    StoppableApp stoppable(app->app(), jobs);

    lib::WorkerPool pool;
    auto table = std::make_shared<lib::CommandTable>(pool);
    auto dialogs = std::make_shared<dialogs::GtkDialogs>([&app](const std::string& label) { return app->gtk_window(label); });
    // Automated runs may answer the dialogs from fixed paths (see docs/test-seams.md).
    auto dialog_seams =
        dialogs::dialog_seams_from_env(options.automation, [](const char* name) { return std::getenv(name); });
    lib::CommandServices services;
    services.files = files;
    services.embedded = std::make_shared<shell::BuiltinWebFiles>();
    services.app = &app->app();
    services.account = account;
    services.account_state = account_state;
    services.region = std::make_shared<lib::AccountRegion>(account_state);
    services.dialogs = dialog_seams.empty()
        ? std::shared_ptr<dialogs::Dialogs>(dialogs)
        : std::make_shared<dialogs::SeamDialogs>(dialogs, std::move(dialog_seams));
    services.library = library;
    services.updater = update_state;
    services.llm_keys = std::make_shared<agent_config::KeychainLlmKeyStore>();
    // A new release tree is in place and its relaunch helper waits for this
    // process: let a new instance take the socket, then exit once the reply
    // has reached the page.
    services.relaunch_handoff = [&states, &jobs, &stoppable] {
        if (auto handle = states.try_state<single_instance::SingleInstanceHandle>())
            handle->release();
        if (jobs.stopping())
            return;
        jobs.spawn([&jobs, &stoppable] {
            jobs.sleep(std::chrono::milliseconds(180));
            stoppable.request_exit(0);
        });
    };
    lib::register_commands(*table, services);
    app->set_dispatcher(table);

    lib::LifecycleServices lifecycle_services;
    lifecycle_services.app = &stoppable;
    lifecycle_services.events = &app->events();
    lifecycle_services.stage = [](file_io::FileState& state, std::span<const std::filesystem::path> paths)
        -> std::expected<std::vector<file_io::SelectedFile>, std::string> {
        auto staged = file_io::open_paths(state, paths);
        if (!staged)
            return std::unexpected(std::string(staged.error()));
        return std::move(*staged);
    };
    lifecycle_services.spawn = [&jobs](std::function<void()> job) { jobs.spawn(std::move(job)); };
    lifecycle_services.sleep = [&jobs](std::chrono::nanoseconds delay) { jobs.sleep(delay); };
    lib::Lifecycle lifecycle(states, std::move(lifecycle_services));

    shell::ShellHandlers handlers;
    handlers.close_requested = [&lifecycle](const std::string& label) { return lifecycle.close_requested(label); };
    handlers.exit_requested = [&lifecycle](std::optional<int> code) { return lifecycle.exit_requested(code); };
    handlers.window_destroyed = [&lifecycle](const std::string& label) { lifecycle.window_destroyed(label); };
    // Downloads the page starts are saved where the user chooses.
    std::shared_ptr<file_io::DownloadSaver> downloads;
    if (auto staging = file_io::download_staging_dir()) {
        std::shared_ptr<ipc::EventSink> download_events(std::shared_ptr<void>(), &app->events());
        downloads = std::make_shared<file_io::DownloadSaver>(*staging, services.dialogs, std::move(download_events),
                                                             shell::WindowSpec::label);
        handlers.download_staging = [downloads](const std::string& url) { return downloads->stage(url); };
        handlers.download_finished = [downloads, &pool](const std::string& url, const std::filesystem::path& staged,
                                                        const std::string& name, bool complete) {
            pool.post([downloads, url, staged, name, complete] { downloads->finish(url, staged, name, complete); },
                      [staged] {
                          std::error_code ignored;
                          std::filesystem::remove(staged, ignored);
                      });
        };
    }
    app->set_handlers(std::move(handlers));

    // The setup step runs first thing in the main loop, once the window exists.
    app->main_thread().post([&] {
        std::optional<single_instance::SingleInstanceGuard> guard;
        {
            std::lock_guard lock(guard_mutex);
            guard.swap(guard_slot);
        }
        auto ready = lifecycle.setup(std::move(cli_paths), std::move(guard));
        if (!ready)
            lib::stop_program(lib::fatal::startup_failed, ready.error());
        shell::WindowEventHandlers events;
        events.resized = [&lifecycle](const std::string& label) { lifecycle.window_resized(label); };
        events.focused = [&lifecycle](const std::string& label) { lifecycle.window_focused(label); };
        events.files_dropped = [&lifecycle](const std::string& label, std::vector<std::filesystem::path> paths) {
            lifecycle.files_dropped(label, std::move(paths));
        };
        shell::connect_window_events(*app, std::move(events));
    });

    int code = app->run();
    lifecycle.exiting();
    account->dispose();
    // The listener's forward handler reaches `lifecycle` and the states on this
    // stack: its thread must be gone before they are.
    if (auto handle = states.try_state<single_instance::SingleInstanceHandle>())
        handle->stop_and_join();
    jobs.stop_and_join();
    dialogs->close_all();
    pool.shutdown();
    return code;
}

} // namespace velm
