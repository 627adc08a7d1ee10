// Files dragged from other programs onto the web view reach the page as "drag-enter",
// "drag-over", "drag-drop" and "drag-leave" with their local paths and the pointer's position
// in page pixels. Such drags never reach the web view itself, which would open the file in
// place of the page; drags that start inside the page stay the web view's own.
#pragma once
#include <webkit2/webkit2.h>

#include "platform/file_drop.hpp"

namespace marnel::gtk {

class FileDrops {
public:
    FileDrops(WebKitWebView* view, platform::DragSequence::Emit emit);
    ~FileDrops();
    FileDrops(const FileDrops&) = delete;
    FileDrops& operator=(const FileDrops&) = delete;

private:
    static gboolean on_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer self);
    static gboolean on_drop(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget* w, GdkDragContext* c, guint time, gpointer self);
    static void on_data(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* d, guint info, guint time,
                        gpointer self);

    bool wanted(GdkDragContext* c) const;
    double zoom() const;
    void follow(GdkDragContext* c);
    void stop_following();
    void cancel_leave();

    WebKitWebView* view_;
    platform::DragSequence seq_;
    GdkDragContext* drag_ = nullptr;       // the drag being followed (held)
    GdkDragContext* requested_ = nullptr;  // the drag whose file list was asked for (held)
    bool drop_waits_ = false;              // dropped before its file list arrived
    guint leave_idle_ = 0;
};

}  // namespace marnel::gtk
