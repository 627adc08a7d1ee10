/*
 * Puts an RGBA image on the GTK clipboard for a caller on any thread. The pixels are copied into a
 * pixbuf whose single reference moves through put to the clipboard and is released in on_clear. A
 * caller that owns the default main context runs put directly; another thread queues a Job for the
 * main loop and waits on its future for a limited time.
 */
#include "platform/gtk/clipboard.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/clipboard.hpp"

namespace marnel::gtk {

namespace {

// Runs when another program asks for the image; GTK encodes the pixbuf into the format requested,
// so nothing is encoded in advance.
void on_get(GtkClipboard*, GtkSelectionData* sel, guint, gpointer owner) {
    gtk_selection_data_set_pixbuf(sel, GDK_PIXBUF(owner));
}

void on_clear(GtkClipboard*, gpointer owner) { g_object_unref(owner); }

// Main-loop side. The pixbuf's reference passes to the clipboard, which drops it when another
// owner takes the selection.
Status put(GdkPixbuf* pixbuf) {
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* cb = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!cb) {
        g_object_unref(pixbuf);
        return err(platform::kNoClipboard);
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // TRUE limits the list to formats that GdkPixbuf can write, as on_get has to encode them.
    gtk_target_list_add_image_targets(list, 0, TRUE);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    bool ok = n > 0 && gtk_clipboard_set_with_data(cb, targets, guint(n), on_get, on_clear, pixbuf);
    gtk_target_table_free(targets, n);
    if (!ok) {
        g_object_unref(pixbuf);  // on failure the clipboard took no reference
        return err("The native clipboard is not accessible due to being held by another party.");
    }
    // A null list stands for all targets: a clipboard manager may keep the image after this
    // program ends.
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    return ok_status();
}

struct Job {
    GdkPixbuf* pixbuf;
    std::promise<Status> done;
};

gboolean run_job(gpointer data) {
    // Frees the job once the result is set; the waiting future keeps the shared result alive on
    // its own.
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    job->done.set_value(put(job->pixbuf));
    return G_SOURCE_REMOVE;
}

}  // namespace

Status set_clipboard_image(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                           std::chrono::milliseconds wait) {
    // The row stride, width * 4, must fit an int: the widest image allowed is 536870911 pixels,
    // with a stride of 2147483644.
    if (width == 0 || height == 0 || width > uint32_t(G_MAXINT / 4) || height > uint32_t(G_MAXINT) ||
        rgba.size() != size_t(width) * size_t(height) * 4)
        return err("The image or the text that was about the be transferred to/from the clipboard could not be "
                   "converted to the appropriate format.");
    // Copies the pixels, because a queued job can outlast the caller's wait and its vector.
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height), int(width) * 4);
    g_bytes_unref(bytes);
    // On the loop's own thread, waiting for a queued job would block the loop that has to run it.
    if (g_main_context_is_owner(g_main_context_default())) return put(pixbuf);
    auto* job = new Job{pixbuf, {}};
    // Taken before queueing, since run_job may delete the job as soon as it is queued.
    std::future<Status> f = job->done.get_future();
    // Always queued (g_main_context_invoke would run GTK code right here on a worker when no
    // loop holds the context).
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, job, nullptr);
    // Giving up does not cancel the job: it stays queued and can still set the image later.
    if (f.wait_for(wait) != std::future_status::ready)
        return err("Unknown error while interacting with the clipboard: the window's event loop did not answer");
    return f.get();
}

}  // namespace marnel::gtk
