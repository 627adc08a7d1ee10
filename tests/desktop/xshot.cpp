// marnel-xshot OUT.png [X Y]...: saves the X screen as PNG and prints the colour (#rrggbb) of
// each given pixel, one per line. OUT "-" saves nothing (for tests that sample the screen until
// it shows what they wait for). For the desktop tests.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: marnel-xshot OUT.png [X Y]...\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "marnel-xshot: no display\n");
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    if (pb == nullptr) {
        std::fprintf(stderr, "marnel-xshot: cannot read the screen\n");
        return 1;
    }
    GError* e = nullptr;
    if (std::string_view(argv[1]) != "-" && !gdk_pixbuf_save(pb, argv[1], "png", &e, nullptr)) {
        std::fprintf(stderr, "marnel-xshot: %s\n", e->message);
        return 1;
    }
    int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int i = 2; i + 1 < argc; i += 2) {
        int x = std::atoi(argv[i]), y = std::atoi(argv[i + 1]);
        if (x < 0 || y < 0 || x >= w || y >= h) {
            std::printf("out-of-screen\n");
            continue;
        }
        const guchar* p = px + y * stride + x * n;
        std::printf("#%02x%02x%02x\n", p[0], p[1], p[2]);
    }
    g_object_unref(pb);
    return 0;
}
