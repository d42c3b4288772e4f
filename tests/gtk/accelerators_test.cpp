/*
 * Tests the window's keyboard commands and its icon on real GTK windows, and skips where no
 * display can be opened. F11 and Ctrl+Q are tried through GTK's accelerator groups, whereas Ctrl+W
 * is tried through the key-press-event signal, because there the outcome depends on whether the
 * same press has been seen before. The icon test reads the pixbufs back from the window and looks
 * at their sizes and pixels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/shell/gtk/accelerators.h"
#include "platform/shell/gtk/app_icon.h"

namespace velm::shell::gtk {
namespace {

// GTK has to be initialised before a test creates a widget, so each test calls this first. The
// static keeps the first answer, and gtk_init_check runs once however many tests ask.
bool display_available()
{
    static const bool available = gtk_init_check(nullptr, nullptr);
    return available;
}

TEST(Accelerators, EachKeyRunsItsCommandAndTheEditKeysStayWithTheView)
{
    if (!display_available())
        GTEST_SKIP() << "no display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::vector<std::string> ran;
    // The callbacks are told apart by position alone: full screen, close, quit. They hold `ran` by
    // reference, so it has to live as long as the window can call them.
    install_accelerators(GTK_WINDOW(window), {
        [&] { ran.push_back("fullscreen"); },
        [&] { ran.push_back("close"); },
        [&] { ran.push_back("quit"); },
    });
    const struct {
        guint key;
        GdkModifierType modifiers;
        const char* command; // nullptr: the window must not take the key
    } cases[] = {
        {GDK_KEY_F11, GdkModifierType(0), "fullscreen"},
        {GDK_KEY_q, GDK_CONTROL_MASK, "quit"},
        {GDK_KEY_w, GdkModifierType(0), nullptr},
        {GDK_KEY_F11, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_c, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_v, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_x, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_a, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_z, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), nullptr},
    };
    for (const auto& c : cases) {
        ran.clear();
        // Looks the key up in the accelerator groups attached to the window, without an event or
        // keyboard focus.
        gboolean taken = gtk_accel_groups_activate(G_OBJECT(window), c.key, c.modifiers);
        if (c.command) {
            EXPECT_TRUE(taken) << gdk_keyval_name(c.key);
            // Comparing the whole list also proves that the command ran once and that no other ran
            // with it.
            EXPECT_EQ(ran, std::vector<std::string>{c.command}) << gdk_keyval_name(c.key);
        } else {
            EXPECT_FALSE(taken) << gdk_keyval_name(c.key) << " with modifiers " << c.modifiers;
            EXPECT_TRUE(ran.empty()) << gdk_keyval_name(c.key);
        }
    }
    // GTK holds its own reference to a toplevel window, so it goes away only when destroyed
    // explicitly.
    gtk_widget_destroy(window);
}

// Answers the widths in list order and frees the list. The pixbufs in it still belong to the
// window, so they are not released here.
std::vector<int> icon_sizes(GList* icons)
{
    std::vector<int> sizes;
    for (GList* item = icons; item; item = item->next) {
        auto* pixbuf = GDK_PIXBUF(item->data);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
        // The drawing fills its middle: the centre pixel is opaque.
        int size = gdk_pixbuf_get_width(pixbuf);
        // Rows may be padded, so the row offset uses the rowstride rather than width times
        // channels. For a 16 pixel icon with 4 channels this is 8 rowstrides plus 32 bytes.
        const guchar* centre = gdk_pixbuf_get_pixels(pixbuf) + (size / 2) * gdk_pixbuf_get_rowstride(pixbuf) +
                               (size / 2) * gdk_pixbuf_get_n_channels(pixbuf);
        EXPECT_EQ(centre[3], 255) << size;
        sizes.push_back(size);
    }
    g_list_free(icons);
    return sizes;
}

// Delivers a key press to the window as GTK would, answering whether it was taken.
bool press(GtkWidget* window, guint key, GdkModifierType modifiers, guint32 time)
{
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.keyval = key;
    event->key.state = modifiers;
    event->key.time = time;
    gboolean taken = FALSE;
    // The handler's answer is written to `taken`, the last argument, since emitting by name
    // returns nothing itself.
    g_signal_emit_by_name(window, "key-press-event", &event->key, &taken);
    gdk_event_free(event);
    return taken;
}

TEST(Accelerators, CtrlWGoesToThePageFirstAndClosesTheWindowOnlyWhenHandedBack)
{
    if (!display_available())
        GTEST_SKIP() << "no display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int closed = 0;
    install_accelerators(GTK_WINDOW(window), {[] {}, [&] { ++closed; }, [] {}});

    // The page takes the first press (it closes a document tab): nothing here.
    EXPECT_FALSE(press(window, GDK_KEY_w, GDK_CONTROL_MASK, 100));
    EXPECT_EQ(closed, 0);
    // A new press that WebKit hands back unhandled closes the window.
    EXPECT_FALSE(press(window, GDK_KEY_w, GDK_CONTROL_MASK, 200));
    // It repeats the time 200 of the press before it, and that is what makes it the same press
    // coming back rather than a new one.
    EXPECT_TRUE(press(window, GDK_KEY_w, GDK_CONTROL_MASK, 200));
    EXPECT_EQ(closed, 1);
    // Shift+Ctrl+W and a plain W are not the command; Caps Lock does not matter.
    EXPECT_FALSE(press(window, GDK_KEY_W, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 300));
    // Each refused combination is sent twice with one time, since a first press would be left
    // alone even for the real command.
    EXPECT_FALSE(press(window, GDK_KEY_W, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 300));
    EXPECT_FALSE(press(window, GDK_KEY_w, GdkModifierType(0), 400));
    EXPECT_FALSE(press(window, GDK_KEY_w, GdkModifierType(0), 400));
    EXPECT_FALSE(press(window, GDK_KEY_w, GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK), 500));
    EXPECT_TRUE(press(window, GDK_KEY_w, GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK), 500));
    // One close from time 200 and one from time 500; the four presses at 300 and 400 added
    // nothing.
    EXPECT_EQ(closed, 2);
    gtk_widget_destroy(window);
}

TEST(AppIcon, WindowsGetTheIconInEverySizeFromTheCompiledDrawing)
{
    if (!display_available())
        GTEST_SKIP() << "no display";
    ASSERT_NE(app_icon_svg().find("<svg"), std::string_view::npos);
    const std::vector<int> sizes {16, 32, 48, 64, 128, 256};

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    ASSERT_TRUE(set_app_icon(GTK_WINDOW(window)));
    // The comparison covers order as well as content, so the icons must be listed from smallest to
    // largest.
    EXPECT_EQ(icon_sizes(gtk_window_get_icon_list(GTK_WINDOW(window))), sizes);
    gtk_widget_destroy(window);
}

} // namespace
} // namespace velm::shell::gtk
