#include "platform/gtk/file_drops.hpp"

#include <string>

namespace marnel::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void hold(GdkDragContext*& slot, GdkDragContext* c) {
    if (slot == c) return;
    if (slot) g_object_unref(slot);
    slot = c ? GDK_DRAG_CONTEXT(g_object_ref(c)) : nullptr;
}

}  // namespace

FileDrops::FileDrops(WebKitWebView* view, platform::DragSequence::Emit emit)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), seq_(std::move(emit)) {
    GtkWidget* w = GTK_WIDGET(view_);
    // The web view is a drop target of its own; make sure file lists are among what it takes.
    if (gtk_drag_dest_get_target_list(w) == nullptr)
        gtk_drag_dest_set(w, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    guint info = 0;
    if (!gtk_target_list_find(gtk_drag_dest_get_target_list(w), uri_list_atom(), &info))
        gtk_drag_dest_add_uri_targets(w);
    g_signal_connect(w, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(w, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(w, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(w, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrops::~FileDrops() {
    cancel_leave();
    g_signal_handlers_disconnect_by_data(view_, this);
    hold(drag_, nullptr);
    hold(requested_, nullptr);
    g_object_unref(view_);
}

bool FileDrops::wanted(GdkDragContext* c) const {
    // A drag out of the page itself (selected text, a link) is the page's business.
    GtkWidget* source = gtk_drag_get_source_widget(c);
    if (source != nullptr && (source == GTK_WIDGET(view_) || gtk_widget_is_ancestor(source, GTK_WIDGET(view_))))
        return false;
    for (GList* t = gdk_drag_context_list_targets(c); t != nullptr; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

double FileDrops::zoom() const {
    double z = webkit_web_view_get_zoom_level(view_);
    return z > 0 ? z : 1.0;
}

void FileDrops::follow(GdkDragContext* c) {
    hold(drag_, c);
    drop_waits_ = false;
}

void FileDrops::stop_following() {
    cancel_leave();
    hold(drag_, nullptr);
    drop_waits_ = false;
}

void FileDrops::cancel_leave() {
    if (leave_idle_ != 0) g_source_remove(leave_idle_);
    leave_idle_ = 0;
}

gboolean FileDrops::on_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer p) {
    auto* self = static_cast<FileDrops*>(p);
    if (c != self->drag_) {
        if (!self->wanted(c)) return FALSE;
        // A drag that left without our hearing of it is over by now.
        if (self->drag_ != nullptr) self->seq_.leave();
        self->stop_following();
        self->follow(c);
    }
    // Moving between widgets reports a leave just before the next motion; the drag goes on.
    self->cancel_leave();
    // Never a move: the source would delete the files it lent us.
    GdkDragAction offered = gdk_drag_context_get_actions(c);
    GdkDragAction action = (offered & GDK_ACTION_COPY)   ? GDK_ACTION_COPY
                           : (offered & GDK_ACTION_LINK) ? GDK_ACTION_LINK
                                                         : static_cast<GdkDragAction>(0);
    gdk_drag_status(c, action, time);
    double z = self->zoom();
    if (self->seq_.motion(x / z, y / z)) {
        hold(self->requested_, c);
        gtk_drag_get_data(w, c, uri_list_atom(), time);
    }
    return TRUE;
}

gboolean FileDrops::on_drop(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time, gpointer p) {
    auto* self = static_cast<FileDrops*>(p);
    if (c != self->drag_) return FALSE;
    self->cancel_leave();
    double z = self->zoom();
    if (self->seq_.drop(x / z, y / z)) {
        gtk_drag_finish(c, TRUE, FALSE, time);
        self->stop_following();
    } else {
        self->drop_waits_ = true;
    }
    return TRUE;
}

void FileDrops::on_leave(GtkWidget* w, GdkDragContext* c, guint, gpointer p) {
    auto* self = static_cast<FileDrops*>(p);
    if (c != self->drag_) return;
    // The web view never saw this drag.
    g_signal_stop_emission_by_name(w, "drag-leave");
    // A drop is announced by a leave first; only a leave that no drop follows at once ends the
    // drag.
    self->cancel_leave();
    self->leave_idle_ = g_idle_add(
        [](gpointer q) -> gboolean {
            auto* s = static_cast<FileDrops*>(q);
            s->leave_idle_ = 0;
            if (s->drop_waits_) return G_SOURCE_REMOVE;
            s->seq_.leave();
            s->stop_following();
            return G_SOURCE_REMOVE;
        },
        self);
}

void FileDrops::on_data(GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* d, guint, guint time,
                        gpointer p) {
    auto* self = static_cast<FileDrops*>(p);
    if (c != self->requested_) return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    hold(self->requested_, nullptr);
    if (c != self->drag_) return;  // the drag left before its list came
    std::vector<std::string> paths;
    const guchar* bytes = gtk_selection_data_get_data(d);
    gint length = gtk_selection_data_get_length(d);
    if (bytes != nullptr && length > 0)
        paths = platform::paths_from_uri_list(
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)), g_get_host_name());
    bool finish = self->drop_waits_;
    self->seq_.paths_arrived(std::move(paths));
    if (finish) {
        gtk_drag_finish(c, TRUE, FALSE, time);
        self->stop_following();
    }
}

}  // namespace marnel::gtk
