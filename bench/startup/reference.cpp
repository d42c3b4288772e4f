// The bare reference for the start-up benchmark: a minimal WebKitGTK program
// with one hidden window and one web view that loads a page with one module
// script from a custom scheme. The script's first request stands for the
// page's first command: the program prints "first-command" and exits.
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char page[] = "<!doctype html><html><head><meta charset=\"utf-8\">"
                        "<script type=\"module\" src=\"/main.js\"></script></head><body></body></html>";
constexpr char script[] = "fetch(\"bench://localhost/ready\", { method: \"POST\", body: \"{}\" });";

void finish(WebKitURISchemeRequest* request, const char* body, const char* mime)
{
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)), mime);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (std::strcmp(path, "/ready") == 0) {
        std::puts("first-command");
        std::fflush(stdout);
        finish(request, "null", "application/json");
        gtk_main_quit();
    } else if (std::strcmp(path, "/main.js") == 0) {
        finish(request, script, "text/javascript");
    } else {
        finish(request, page, "text/html");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bench_startup_reference: cannot open a display\n", stderr);
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_main();
    gtk_widget_destroy(window);
    g_object_unref(context);
    return 0;
}
