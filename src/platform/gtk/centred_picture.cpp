#include "platform/gtk/centred_picture.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace marnel::gtk {

CentredPicture::CentredPicture(GtkWidget* top, int width, int height, int above,
                               const std::function<void(cairo_t*)>& draw) {
    GdkWindow* gw = gtk_widget_get_window(top);
    if (gw == nullptr || !GDK_IS_X11_WINDOW(gw) || width <= 0 || height <= 0) return;
    Display* d = GDK_WINDOW_XDISPLAY(gw);
    ::Window parent = GDK_WINDOW_XID(gw);
    const int scale = gdk_window_get_scale_factor(gw);
    // The window's size as the server has it now: whatever it is resized to from here on, by the
    // toolkit or a window manager, the server moves the picture by half the change.
    ::Window root;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, parent, &root, &x, &y, &w, &h, &border, &depth)) return;
    const int pw = width * scale, ph = height * scale, top_px = above * scale;
    const int px = (static_cast<int>(w) - pw) / 2;
    const int py = top_px + (static_cast<int>(h) - top_px - ph) / 2;

    // The picture in the window's own pixel format, as its background.
    Pixmap pixmap = XCreatePixmap(d, parent, pw, ph, depth);
    cairo_surface_t* s = cairo_xlib_surface_create(d, pixmap, GDK_VISUAL_XVISUAL(gdk_window_get_visual(gw)), pw, ph);
    cairo_surface_set_device_scale(s, scale, scale);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);

    XSetWindowAttributes a{};
    a.background_pixmap = pixmap;
    a.win_gravity = CenterGravity;
    child_ = XCreateWindow(d, parent, px, py, pw, ph, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixmap | CWWinGravity, &a);
    XFreePixmap(d, pixmap);  // the window keeps it
    XMapWindow(d, child_);
    XFlush(d);
    window_ = GDK_WINDOW(g_object_ref(gw));
}

CentredPicture::~CentredPicture() {
    if (window_ == nullptr) return;
    if (!gdk_window_is_destroyed(window_)) {
        GdkDisplay* display = gdk_window_get_display(window_);
        Display* d = GDK_WINDOW_XDISPLAY(window_);
        gdk_x11_display_error_trap_push(display);
        // While the picture goes the window has no background, so the server fills nothing in
        // where it was; then the window gets its own background back for what is uncovered later.
        XSetWindowBackgroundPixmap(d, GDK_WINDOW_XID(window_), None);
        XDestroyWindow(d, child_);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_pattern(window_, gdk_window_get_background_pattern(window_));
        G_GNUC_END_IGNORE_DEPRECATIONS
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    g_object_unref(window_);
}

}  // namespace marnel::gtk
