// Drives copy_image_to_clipboard against a real X display.
//   clipboard_check put FILE   runs the command through the dispatcher (the decode and the
//                              clipboard call on a worker, the clipboard on the GTK loop), prints
//                              "ready" and keeps the selection until killed (30 s at most)
//   clipboard_check get        a second client: prints the offered targets and the image as JSON
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "platform/gtk/clipboard.hpp"

using namespace marnel;

namespace {

// Stands in for the page, since this program has no web view: events are dropped and each channel
// lookup yields null.
struct NoPage : commands::PageLink {
    void emit(std::string_view, const std::string&) override {}
    std::shared_ptr<commands::Channel> channel(uint64_t) override { return nullptr; }
};

// Passes the decoded pixels on to the real GTK clipboard code, which is what this program
// exercises; the vibrancy request has no effect here.
struct GtkWindowControl : commands::WindowControl {
    void set_vibrancy(bool) override {}
    Status set_clipboard_image(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) override {
        return gtk::set_clipboard_image(w, h, rgba);
    }
};

// Set by quit_with inside the main loop and read by put once gtk_main has returned.
int g_exit = 0;

// The exit code travels inside the pointer itself, so nothing needs freeing. Removing the source
// makes it run once, whether it was added as an idle or a timeout.
gboolean quit_with(gpointer code) {
    g_exit = GPOINTER_TO_INT(code);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

struct PrintReply : commands::Reply {
    void on_resolve(std::string json_text) override {
        // The loop keeps running after this, because an X selection is served by its owner on
        // request. The flush matters for the same reason: with stdout on a pipe, the line would
        // otherwise sit in the buffer while the process lives on.
        std::printf("ready %s\n", json_text.c_str());
        std::fflush(stdout);
    }
    void on_reject(std::string text) override {
        std::fprintf(stderr, "copy_image_to_clipboard: %s\n", text.c_str());
        // Posted to the main loop instead of quitting directly: g_idle_add may be called from any
        // thread, and a reply that comes before gtk_main has started still ends the loop once it
        // runs.
        g_idle_add(quit_with, GINT_TO_POINTER(1));
    }
};

int put(const char* file) {
    auto app = app::make_app(std::make_shared<NoPage>(), std::make_shared<GtkWindowControl>());
    commands::Call c;
    c.name = "copy_image_to_clipboard";
    c.args = json::Value{{"path", file}};
    c.reply = std::make_shared<PrintReply>();
    c.app = app;
    if (!app::invoke_dispatch(std::move(c))) return 2;
    g_timeout_add_seconds(30, quit_with, GINT_TO_POINTER(0));
    gtk_main();
    return g_exit;
}

int get() {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint n = 0;
    std::string out = "{\"targets\":[";
    // Waits in a nested main loop for the selection's owner to answer. Without an answer the list
    // stays empty and the output still parses as JSON.
    if (gtk_clipboard_wait_for_targets(cb, &targets, &n)) {
        for (gint i = 0; i < n; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            out += std::string(i ? "," : "") + "\"" + name + "\"";
            g_free(name);
        }
        g_free(targets);
    }
    out += "]";
    GdkPixbuf* pb = gtk_clipboard_wait_for_image(cb);
    if (pb) {
        int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), ch = gdk_pixbuf_get_n_channels(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        const guint8* px = gdk_pixbuf_read_pixels(pb);
        out += ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
               ",\"channels\":" + std::to_string(ch) + ",\"pixels\":[";
        // Rows may be padded, so each starts at y * stride and only its first w * ch bytes are
        // pixels: with w 3, ch 3 and stride 12, row 1 covers bytes 12 to 20.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * ch; ++x) out += std::string(y || x ? "," : "") + std::to_string(px[y * stride + x]);
        out += "]";
        g_object_unref(pb);
    }
    out += "}";
    std::printf("%s\n", out.c_str());
    // The pixbuf is already released; only whether there was one is read here.
    return pb ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Unlike gtk_init, this returns when no display can be opened, so the program can report it
    // with its own status. It also takes GTK's own options out of argv before the arguments are
    // counted.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "clipboard_check: no display\n");
        return 2;
    }
    if (argc == 3 && std::string(argv[1]) == "put") return put(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "get") return get();
    std::fprintf(stderr, "usage: clipboard_check put FILE | get\n");
    return 2;
}
