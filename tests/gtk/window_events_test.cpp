/*
 * Runs the shell's main loop on a real display and checks which window changes reach the resized
 * handler. The chain drives itself: a posted task connects the handler and shows the window, a
 * timer resizes it, the first callback moves it and schedules a second resize, and the second
 * callback ends the loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/shell/shell.h"
#include "platform/shell/window_events.h"

namespace velm::shell {
namespace {

std::unique_ptr<Shell> make_shell()
{
    int argc = 1;
    char name[] = "tests_gtk";
    char* args[] = {name, nullptr};
    char** argv = args;
    return Shell::create(argc, argv, {});
}

TEST(WindowEvents, ASizeChangeReachesTheHandlerAndAMoveDoesNot)
{
    auto shell = make_shell();
    if (!shell)
        GTEST_SKIP() << "no display";
    std::vector<std::string> resized;
    // Without this timer a resize that is never reported would hang the test; exit code 99 makes
    // the check on run() fail instead.
    guint watchdog = g_timeout_add_seconds(20, [](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->request_exit(99);
        return G_SOURCE_REMOVE;
    }, shell.get());

    std::vector<std::pair<int, int>> sizes;
    shell->main_thread().post([&] {
        WindowEventHandlers handlers;
        handlers.resized = [&](const std::string& label) {
            resized.push_back(label);
            GtkWindow* window = shell->gtk_window("main");
            int width = 0;
            int height = 0;
            gtk_window_get_size(window, &width, &height);
            sizes.emplace_back(width, height);
            if (resized.size() == 1) {
                // A move keeps the size and must not count; the resize after it does.
                gtk_window_move(window, 40, 40);
                // Were the move counted, it would be the second callback: the sizes would read
                // 800x700 twice and the loop would end before this timer fires.
                g_timeout_add(500, [](gpointer data) -> gboolean {
                    gtk_window_resize(static_cast<Shell*>(data)->gtk_window("main"), 700, 650);
                    return G_SOURCE_REMOVE;
                }, shell.get());
            } else {
                shell->request_exit(0);
            }
        };
        connect_window_events(*shell, std::move(handlers));
        GtkWindow* window = shell->gtk_window("main");
        // A fatal assertion leaves just this lambda, so the loop then runs on until the watchdog
        // ends it.
        ASSERT_NE(window, nullptr);
        gtk_widget_show(GTK_WIDGET(window));
        g_timeout_add(500, [](gpointer data) -> gboolean {
            gtk_window_resize(static_cast<Shell*>(data)->gtk_window("main"), 800, 700);
            return G_SOURCE_REMOVE;
        }, shell.get());
    });
    EXPECT_EQ(shell->run(), 0);
    g_source_remove(watchdog);
    EXPECT_EQ(resized, (std::vector<std::string>{"main", "main"}));
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{800, 700}, {700, 650}}));
}

} // namespace
} // namespace velm::shell
