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

void connect(GtkAccelGroup* group, guint key, GdkModifierType modifiers, Action action)
{
    auto* held = new Action(std::move(action));
    GClosure* closure = g_cclosure_new(G_CALLBACK(run_action), held,
                                       [](gpointer data, GClosure*) { delete static_cast<Action*>(data); });
    gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, closure);
}

} // namespace

void install_accelerators(GtkWindow* window, AcceleratorActions actions)
{
    GtkAccelGroup* group = gtk_accel_group_new();
    connect(group, GDK_KEY_F11, GdkModifierType(0), std::move(actions.toggle_fullscreen));
    connect(group, GDK_KEY_w, GDK_CONTROL_MASK, std::move(actions.close_window));
    connect(group, GDK_KEY_q, GDK_CONTROL_MASK, std::move(actions.quit));
    gtk_window_add_accel_group(window, group);
    g_object_unref(group);
}

} // namespace velm::shell::gtk
