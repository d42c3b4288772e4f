/*
 * Binds the window's keys in two ways. F11 and Ctrl+Q go through an accelerator group, while
 * Ctrl+W has its own key-press handler, which must let the first delivery pass to the page.
 */
#include "platform/shell/gtk/accelerators.h"

#include <memory>

namespace velm::shell::gtk {

namespace {

using Action = std::function<void()>;

gboolean run_action(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data)
{
    const auto& action = *static_cast<Action*>(data);
    if (!action)
        return FALSE;
    action();
    return TRUE;
}

// The action moves to the heap and belongs to the closure, which deletes it when it is finalized.
void connect(GtkAccelGroup* group, guint key, GdkModifierType modifiers, Action action)
{
    auto* held = new Action(std::move(action));
    GClosure* closure = g_cclosure_new(G_CALLBACK(run_action), held,
                                       [](gpointer data, GClosure*) { delete static_cast<Action*>(data); });
    gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, closure);
}

// Ctrl+W as it travels: the time of the delivery that went on to the page.
struct PageFirstKey {
    Action action;
    guint32 page_time = 0;
    bool at_page = false;
};

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* key = static_cast<PageFirstKey*>(data);
    // The mask drops lock keys such as Num Lock but keeps Shift, so Ctrl+Shift+W does not match.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_w || modifiers != GDK_CONTROL_MASK || !key->action)
        return FALSE;
    // The timestamp identifies the key press. A delivery at 5000 is noted and passed on; a second
    // one at 5000 runs the action, but one at 5200 is a new press and goes to the page first.
    if (key->at_page && event->time == key->page_time) {
        // The page did not take it: close the window.
        key->at_page = false;
        key->action();
        return TRUE;
    }
    key->at_page = true;
    key->page_time = event->time;
    return FALSE;
}

} // namespace

void install_accelerators(GtkWindow* window, AcceleratorActions actions)
{
    GtkAccelGroup* group = gtk_accel_group_new();
    connect(group, GDK_KEY_F11, GdkModifierType(0), std::move(actions.toggle_fullscreen));
    connect(group, GDK_KEY_q, GDK_CONTROL_MASK, std::move(actions.quit));
    gtk_window_add_accel_group(window, group);
    // The window holds its own reference to the group by now.
    g_object_unref(group);

    auto* close = new PageFirstKey {std::move(actions.close_window)};
    g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key_press), close,
                          [](gpointer data, GClosure*) { delete static_cast<PageFirstKey*>(data); }, GConnectFlags(0));
}

} // namespace velm::shell::gtk
