// Renders the application's SVG icon into a square PNG of the given size, for
// the fixed-size entries of the hicolor theme.
//   velm-icon-png <icon.svg> <size> <out.png>
#include <cstdio>
#include <cstdlib>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <icon.svg> <size> <out.png>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    long size = std::strtol(argv[2], &end, 10);
    if (!end || *end != '\0' || size < 8 || size > 1024) {
        std::fprintf(stderr, "velm-icon-png: size must be 8 to 1024, not '%s'\n", argv[2]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], static_cast<int>(size), static_cast<int>(size), &error);
    if (!pixbuf) {
        std::fprintf(stderr, "velm-icon-png: %s\n", error ? error->message : "cannot load the icon");
        return 1;
    }
    bool saved = gdk_pixbuf_save(pixbuf, argv[3], "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::fprintf(stderr, "velm-icon-png: %s\n", error ? error->message : "cannot write the PNG");
        return 1;
    }
    return 0;
}
