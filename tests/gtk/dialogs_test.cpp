/*
 * Exercises the GTK file dialogs the way the program uses them: a worker thread asks and blocks,
 * while the main thread runs the dialog. Here the test's own thread plays the main thread and
 * turns the GLib main loop by hand until something it waits for has happened. The tests cover the
 * name filter, dismissal through close_all, and a whole save in which the real chooser is found on
 * screen and its button pressed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "platform/dialogs/gtk/gtk_dialogs.h"

namespace velm::dialogs {
namespace {

// Must come before other GTK calls in a test, as it also initialises GTK; the static makes that
// happen once.
bool display_available()
{
    static const bool available = gtk_init_check(nullptr, nullptr);
    return available;
}

TEST(GtkDialogs, FilterAcceptsTheExtensionInAnyCase)
{
    if (!display_available())
        GTEST_SKIP() << "no display";
    GtkFileFilter* filter = make_file_filter(FileFilter{"VELM", "velm"});
    // A new filter starts with a floating reference. Sinking it makes this test the owner, so the
    // unref at the end releases it.
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "VELM");
    const struct {
        const char* name;
        gboolean accepted;
    } cases[] = {{"a.velm", TRUE}, {"B.VELM", TRUE}, {"c.VeLm", TRUE}, {"d.zip", FALSE}, {"e.velm.bak", FALSE}};
    for (const auto& c : cases) {
        GtkFileFilterInfo info{};
        // Tells the filter which fields of `info` are filled in; the others stay null.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info), c.accepted) << c.name;
    }
    g_object_unref(filter);
}

TEST(GtkDialogs, CloseAllAnswersAWaitingPoolJobAsDismissed)
{
    if (!display_available())
        GTEST_SKIP() << "no display";
    // A promise can be set only once, so a second question for the parent window would throw.
    std::promise<std::string> asked;
    GtkDialogs dialogs([&](const std::string& label) -> GtkWindow* {
        asked.set_value(label);
        return nullptr;
    });
    // The async policy forces a real thread. A deferred call would run inside result.get() on this
    // thread, with nobody left to turn the main loop.
    auto result = std::async(std::launch::async, [&] {
        return dialogs.open(OpenRequest{"Open", FileFilter{"VELM", "velm"}, "main", true});
    });
    // Turn the main loop until the pool side's request has put the dialog up.
    auto label = asked.get_future();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both the zero wait and the FALSE below return at once, so the deadline is checked on every
    // turn.
    while (label.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(label.get(), "main");

    dialogs.close_all();
    // The main loop is no longer turned here, so close_all itself must have released the waiting
    // thread.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get().has_value());
    // Once closed, a new request answers at once without a main loop.
    EXPECT_FALSE(dialogs.save(SaveRequest{"Save", "a.velm", FileFilter{"VELM", "velm"}, "main"}));
}

// The file chooser window GTK put on screen for a native dialog, or null.
GtkWidget* visible_chooser()
{
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node; node = node->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
            found = GTK_WIDGET(node->data);
    g_list_free(toplevels);
    return found;
}

// Gives up silently after 30 seconds, so callers check their condition again afterwards.
template<typename Ready>
void turn_main_loop_until(Ready ready)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < give_up)
        g_main_context_iteration(nullptr, FALSE);
}

TEST(GtkDialogs, SaveFromAPoolThreadReturnsTheChosenLocalPath)
{
    if (!display_available())
        GTEST_SKIP() << "no display";
    g_autofree gchar* folder = g_dir_make_tmp("velm-dialog-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    GtkDialogs dialogs([](const std::string&) -> GtkWindow* { return nullptr; });
    // `result` is declared before `closer` and so is destroyed after it. When an ASSERT returns
    // early, close_all runs first and the future's destructor, which waits for the thread, can
    // finish.
    auto result = std::async(std::launch::async, [&] {
        return dialogs.save(SaveRequest{"VELM Reader — Save .velm", "copy.velm", FileFilter{"VELM", "velm"}, "main"});
    });
    // Whatever happens below, no pool thread is left waiting for an answer.
    std::unique_ptr<GtkDialogs, void (*)(GtkDialogs*)> closer(&dialogs, [](GtkDialogs* d) { d->close_all(); });

    GtkWidget* chooser = nullptr;
    turn_main_loop_until([&] { return (chooser = visible_chooser()) != nullptr; });
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "VELM Reader — Save .velm");
    g_autofree gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "copy.velm");
    // The caller owns the list but not the filters in it, so only the list is freed.
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "VELM");
    g_slist_free(filters);

    // The folder change settles in the main loop; then the user presses Save.
    const auto expected = std::filesystem::path(folder) / "copy.velm";
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
    // Pressing Save before the new folder is in effect could name a file elsewhere. The chooser
    // answers null while it has no file name, hence the check before comparing.
    turn_main_loop_until([&] {
        g_autofree gchar* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        return current && expected == current;
    });
    GtkWidget* save_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(save_button, nullptr);
    gtk_button_clicked(GTK_BUTTON(save_button));
    // The answer travels from the button's handler to the waiting thread, so the loop keeps
    // turning until the future is ready.
    turn_main_loop_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Without this check, get() would block for good if the wait above had timed out.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto chosen = result.get();
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->path);
    EXPECT_EQ(*chosen->path, expected);
    EXPECT_TRUE(chosen->uri.starts_with("file://"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velm::dialogs
