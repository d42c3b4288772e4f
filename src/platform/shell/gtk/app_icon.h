#pragma once

#include <string_view>

#include <gtk/gtk.h>

namespace velm::shell {

// The application icon's SVG text (data/linux), compiled into the program.
std::string_view app_icon_svg();

namespace gtk {

// Sets the application icon on the window in the sizes window managers and
// task switchers ask for. Returns false, leaving the window as it was, when
// the drawing cannot be rendered (no SVG loader for GdkPixbuf).
bool set_app_icon(GtkWindow* window);

} // namespace gtk

} // namespace velm::shell
