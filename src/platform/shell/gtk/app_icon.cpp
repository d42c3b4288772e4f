/*
 * Renders the SVG once per icon size and hands the results to the window as a list. Sizes that
 * fail are skipped, so set_app_icon reports failure only when none could be rendered.
 */
#include "platform/shell/gtk/app_icon.h"

namespace velm::shell::gtk {

namespace {

GdkPixbuf* render(std::string_view svg, int size)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader)
        return nullptr;
    gdk_pixbuf_loader_set_size(loader, size, size);
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
    // Kept as its own statement so that the loader is closed even after a failed write.
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf, so it needs a reference of its own to survive the unref below.
    if (pixbuf)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

GList* render_all()
{
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        if (GdkPixbuf* pixbuf = render(app_icon_svg(), size))
            icons = g_list_append(icons, pixbuf);
    }
    return icons;
}

} // namespace

bool set_app_icon(GtkWindow* window)
{
    GList* icons = render_all();
    if (!icons)
        return false;
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
    return true;
}

} // namespace velm::shell::gtk
