#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "platform/dialogs/gtk/gtk_dialogs.h"

namespace velm::dialogs {
namespace {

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
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "VELM");
    const struct {
        const char* name;
        gboolean accepted;
    } cases[] = {{"a.velm", TRUE}, {"B.VELM", TRUE}, {"c.VeLm", TRUE}, {"d.zip", FALSE}, {"e.velm.bak", FALSE}};
    for (const auto& c : cases) {
        GtkFileFilterInfo info{};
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
    std::promise<std::string> asked;
    GtkDialogs dialogs([&](const std::string& label) -> GtkWindow* {
        asked.set_value(label);
        return nullptr;
    });
    auto result = std::async(std::launch::async, [&] {
        return dialogs.open(OpenRequest{"Open", FileFilter{"VELM", "velm"}, "main", true});
    });
    // Turn the main loop until the pool side's request has put the dialog up.
    auto label = asked.get_future();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (label.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(label.get(), "main");

    dialogs.close_all();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get().has_value());
    // Once closed, a new request answers at once without a main loop.
    EXPECT_FALSE(dialogs.save(SaveRequest{"Save", "a.velm", FileFilter{"VELM", "velm"}, "main"}));
}

} // namespace
} // namespace velm::dialogs
