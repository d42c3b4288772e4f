#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace velm::shell::gtk {

// What the window's keyboard accelerators do. They stand in for the standard
// menu commands of a desktop application: full screen, close window and quit.
// The edit keys (undo, redo, cut, copy, paste, select all) are left to the web
// view, which handles them itself when it has the focus.
//
// Ctrl+W reaches the page first, as a menu key equivalent does elsewhere: the
// page closes its active document tab with it. WebKit hands a key the page
// left alone back to the window, and only that second delivery closes the
// window.
struct AcceleratorActions {
    std::function<void()> toggle_fullscreen; // F11
    std::function<void()> close_window;      // Ctrl+W
    std::function<void()> quit;              // Ctrl+Q
};

// Adds an accelerator group with the actions to the window. The actions live as
// long as the group, which the window owns.
void install_accelerators(GtkWindow* window, AcceleratorActions actions);

} // namespace velm::shell::gtk
