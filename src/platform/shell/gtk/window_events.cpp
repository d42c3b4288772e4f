#include "platform/shell/window_events.h"

#include <gtk/gtk.h>

#include "lib/incoming_paths.h"
#include "platform/shell/shell.h"

namespace velm::shell {

namespace {

// Lives as long as the window (freed with its object data).
struct WindowEventState {
    WindowEventHandlers handlers;
    int width = -1;
    int height = -1;
    // Whether the window was last seen in full screen.
    bool fullscreen = false;
    // A drop of ours asked for the dragged URIs and waits for them.
    bool awaiting_drop = false;
};

GdkAtom uri_list_target()
{
    return gdk_atom_intern_static_string("text/uri-list");
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    auto* state = static_cast<WindowEventState*>(data);
    if (event->width != state->width || event->height != state->height) {
        state->width = event->width;
        state->height = event->height;
        if (state->handlers.resized)
            state->handlers.resized(WindowSpec::label);
    }
    return FALSE;
}

// Entering or leaving full screen (F11, or the window manager) re-states the
// chrome like a resize does; the size may not change on every platform.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* state = static_cast<WindowEventState*>(data);
    // The first state event of a new window may flag every bit as changed:
    // compare with what was seen instead.
    bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (fullscreen == state->fullscreen)
        return FALSE;
    state->fullscreen = fullscreen;
    if (state->handlers.resized)
        state->handlers.resized(WindowSpec::label);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data)
{
    auto* state = static_cast<WindowEventState*>(data);
    if (state->handlers.focused)
        state->handlers.focused(WindowSpec::label);
    return FALSE;
}

// Runs before the web view's own handler: a drag that carries files is taken
// natively, so the page never navigates to a dropped file.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    auto* state = static_cast<WindowEventState*>(data);
    // A drag that starts inside this process (the page's own drag and drop) stays
    // the page's.
    if (!state->handlers.files_dropped || gtk_drag_get_source_widget(context))
        return FALSE;
    bool has_uris = false;
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
        if (GDK_POINTER_TO_ATOM(item->data) == uri_list_target())
            has_uris = true;
    }
    if (!has_uris)
        return FALSE;
    state->awaiting_drop = true;
    gtk_drag_get_data(widget, context, uri_list_target(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data)
{
    auto* state = static_cast<WindowEventState*>(data);
    if (!state->awaiting_drop)
        return;
    state->awaiting_drop = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");

    std::vector<std::filesystem::path> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri) {
            if (auto path = lib::file_url_to_path(*uri))
                paths.push_back(std::move(*path));
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (!paths.empty())
        state->handlers.files_dropped(WindowSpec::label, std::move(paths));
}

} // namespace

void connect_window_events(Shell& shell, WindowEventHandlers handlers)
{
    GtkWindow* window = shell.gtk_window(WindowSpec::label);
    if (!window)
        return;
    auto* state = new WindowEventState{std::move(handlers)};
    g_object_set_data_full(G_OBJECT(window), "velm-window-events", state,
                           [](gpointer data) { delete static_cast<WindowEventState*>(data); });
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), state);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), state);
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window))) {
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
    }
}

} // namespace velm::shell
