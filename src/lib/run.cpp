#include "lib/run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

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

    // The window is created hidden; until the page reports ready it is shown
    // after 2.5 s at the latest.
    std::jthread show_fallback([&app](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, std::chrono::milliseconds(2500), [] { return false; });
        if (!stop.stop_requested())
            app->show_window(shell::WindowSpec::label);
    });
    int code = app->run();
    show_fallback.request_stop();
    show_fallback.join();
    return code;
}

} // namespace velm
