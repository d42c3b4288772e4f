#include "lib/run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "lib/command_table.h"
#include "lib/commands.h"
#include "lib/worker_pool.h"
#include "native_window/window_lifecycle.h"
#include "platform/dialogs/gtk/gtk_dialogs.h"
#include "platform/shell/embedded_files.h"
#include "platform/shell/shell.h"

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

} // namespace

int run(int argc, char** argv)
{
    shell::ShellOptions options;
    options.automation = has_flag(argc, argv, "--automation");
    auto app = shell::Shell::create(argc, argv, options);
    if (!app) {
        std::fputs("velm-reader: cannot open a display\n", stderr);
        return 1;
    }

    lib::WorkerPool pool;
    auto table = std::make_shared<lib::CommandTable>(pool);
    auto dialogs = std::make_shared<dialogs::GtkDialogs>([&app](const std::string& label) { return app->gtk_window(label); });
    lib::CommandServices services;
    services.embedded = std::make_shared<shell::BuiltinWebFiles>();
    services.app = &app->app();
    services.account = std::make_shared<lib::NoAccount>();
    services.dialogs = dialogs;
    lib::register_commands(*table, services);
    app->set_dispatcher(table);

    // The window is created hidden; the page's ready call shows it, or this
    // fallback after 2.5 s. Its wait ends early when the application does.
    std::jthread show_fallback([&app](std::stop_token stop) {
        native_window::run_show_fallback(app->app(), [&stop](std::chrono::nanoseconds delay) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, delay, [] { return false; });
        });
    });
    int code = app->run();
    dialogs->close_all();
    show_fallback.request_stop();
    show_fallback.join();
    pool.shutdown();
    return code;
}

} // namespace velm
