/*
 * Shows the main window once its page is ready, or after a delay if that has not happened, and
 * mirrors the fullscreen state into the page. The ready call and the fallback thread meet in
 * WINDOW_READY, whose atomic exchange lets just the first of them see false. LAST_FULLSCREEN
 * remembers what the page was told, so that sync_window_chrome can skip a repeated state.
 */
#include "native_window/window_lifecycle.h"

#include <thread>

#include <fmt/format.h>

#include "lib/startup_fatal.h"

namespace velm::native_window {

std::string ready_script(bool fullscreen)
{
    return fmt::format("document.documentElement.dataset.platform='{}';document.documentElement.dataset.fullscreen='{}';",
                       platform, fullscreen ? "true" : "false");
}

std::string fullscreen_script(bool fullscreen)
{
    return fmt::format("document.documentElement.dataset.fullscreen='{}';", fullscreen ? "true" : "false");
}

Json window_ready(WindowControl& window)
{
    // A failed query counts as not fullscreen.
    const bool fullscreen = window.is_fullscreen().value_or(false);
    LAST_FULLSCREEN.store(fullscreen);
    window.evaluate_script(ready_script(fullscreen));
    // If the fallback or an earlier ready call set the flag, the window is shown again only when
    // it is known to be hidden; a failed visibility query shows nothing.
    if (!WINDOW_READY.exchange(true)) {
        window.show();
    } else if (window.is_visible() == std::optional<bool>(false)) {
        // The fallback showed it first and it has been hidden since.
        window.show();
    }
    return Json{{"platform", platform}, {"status", "available"}};
}

void sync_window_chrome(WindowControl& window)
{
    const bool fullscreen = window.is_fullscreen().value_or(false);
    if (LAST_FULLSCREEN.exchange(fullscreen) != fullscreen)
        window.evaluate_script(fullscreen_script(fullscreen));
}

std::expected<void, std::string> install(AppControl& app, WindowControl& window)
{
    if (!app.on_main_thread())
        lib::stop_program(lib::fatal::layout_main_thread);
    // A window without a monitor keeps its configured size.
    window.fit_to_work_area();
    return {};
}

void run_show_fallback(AppControl& app, const Sleep& sleep)
{
    sleep(show_fallback_delay);
    // Setting the flag here also tells a late ready call that the fallback has taken its turn.
    if (WINDOW_READY.exchange(true))
        return;
    if (auto window = app.window(main_label))
        window->show();
}

void start_show_fallback(AppControl& app)
{
    // The detached thread keeps a reference to app, so app must outlive the delay and the show
    // that follows.
    lib::spawn_detached([&app] { run_show_fallback(app, [](auto delay) { std::this_thread::sleep_for(delay); }); });
}

} // namespace velm::native_window
