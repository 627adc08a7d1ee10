#include "platform/gtk/main_window.hpp"

#include <cairo.h>

#include <algorithm>
#include <string>

#include "platform/gtk/centred_picture.hpp"
#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/window_icon.hpp"

namespace marnel::gtk {

MainWindow::MainWindow(GtkWidget* page, const platform::WindowDescription& description)
    : description_(description), page_(page), normal_w_(description.width), normal_h_(description.height) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    std::string title(description_.title);
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_default_size(window_, description_.width, description_.height);
    GdkGeometry g{};
    g.min_width = description_.min_width;
    g.min_height = description_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, description_.resizable);
    gtk_window_set_decorated(window_, description_.decorations);
    // The frame starts dark; the set-up hook then gives it the stored theme.
    if (description_.dark_frame) set_native_theme(std::string("dark"));
    std::string role(description_.label);
    gtk_window_set_role(window_, role.c_str());
    // The pixels are static; the pixbuf only borrows them.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                               kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);

    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accel_);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), page, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_show_all(box_);  // the children; the window itself stays hidden until set up

    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // Before the window's own handler, which runs the accelerators first.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    // Closing the only window ends the event loop and with it the process.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

MainWindow::~MainWindow() {
    loading_picture_.reset();  // while its window is there
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_unref(accel_);
    g_object_unref(window_);
}

void MainWindow::set_menu_bar(GtkWidget* bar) {
    menu_bar_ = bar;
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}

gboolean MainWindow::on_configure(GtkWidget* w, GdkEventConfigure*, gpointer p) {
    auto* self = static_cast<MainWindow*>(p);
    if (!self->maximized_ && !self->fullscreen_) {
        gtk_window_get_size(GTK_WINDOW(w), &self->normal_w_, &self->normal_h_);
        gtk_window_get_position(GTK_WINDOW(w), &self->normal_x_, &self->normal_y_);
    }
    return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
    auto* self = static_cast<MainWindow*>(p);
    self->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean MainWindow::on_key_press(GtkWidget* w, GdkEventKey* e, gpointer p) {
    auto* self = static_cast<MainWindow*>(p);
    if (!self->page_editing_ || !self->page_editing_()) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w));
    if (focus == nullptr || (focus != self->page_ && !gtk_widget_is_ancestor(focus, self->page_))) return FALSE;
    // A text field of the page has the keyboard, and the key is the field's: GTK would run the
    // menu's accelerators before the web view saw it (Ctrl+W would close the tab being renamed).
    // The web view takes the key and answers later; a key the page leaves unused comes back
    // here and goes no further.
    gtk_window_propagate_key_event(GTK_WINDOW(w), e);
    return TRUE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<MainWindow*>(p);
    if (self->on_close_) self->on_close_();
    return FALSE;
}

platform::WindowState MainWindow::current_state() const {
    platform::WindowState s;
    s.width = normal_w_;
    s.height = normal_h_;
    s.x = normal_x_;
    s.y = normal_y_;
    s.maximized = maximized_;
    s.fullscreen = fullscreen_;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    s.decorated = gtk_window_get_decorated(window_);
    return s;
}

void MainWindow::apply_state(const platform::WindowState& s) {
    int w = std::max(s.width, description_.min_width);
    int h = std::max(s.height, description_.min_height);
    gtk_window_resize(window_, w, h);
    normal_w_ = w;
    normal_h_ = h;
    // A position is taken only when the window would still meet a monitor there (a monitor
    // may have gone since).
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
    bool on_screen = false;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
        GdkRectangle win{s.x, s.y, w, h}, both;
        if (gdk_rectangle_intersect(&r, &win, &both)) on_screen = true;
    }
    if (on_screen) {
        gtk_window_move(window_, s.x, s.y);
        normal_x_ = s.x;
        normal_y_ = s.y;
    }
    gtk_window_set_decorated(window_, s.decorated);
    if (s.maximized) gtk_window_maximize(window_);
    if (s.fullscreen) gtk_window_fullscreen(window_);
    // "visible": the set-up shows the window right after this in any case.
}

void MainWindow::set_background(const GdkRGBA& colour) {
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* name = gdk_rgba_to_string(&colour);
    gchar* rule = g_strdup_printf("window { background-color: %s; }", name);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    g_free(rule);
    g_free(name);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // The X window's own background too: the server shows it the moment the window maps,
    // before GTK has drawn anything into it.
    gtk_widget_realize(GTK_WIDGET(window_));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window_)), &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The loading screen is painted onto the page's own widget, after it: the page keeps being
// drawn as it would (a web view covered by a window of its own would not be, and would show
// nothing for a frame or more once uncovered), and taking the screen away shows the page's
// latest frame at the next one.
struct MainWindow::Loading {
    std::string title, note;
    GdkRGBA background, title_colour, note_colour;
};

namespace {

GdkRGBA colour(std::string_view text) {
    GdkRGBA c{0, 0, 0, 1};
    gdk_rgba_parse(&c, std::string(text).c_str());
    return c;
}

PangoLayout* line(GtkWidget* w, const std::string& text, int px, PangoWeight weight) {
    PangoLayout* l = gtk_widget_create_pango_layout(w, text.c_str());
    PangoFontDescription* f = pango_font_description_from_string("sans-serif");
    pango_font_description_set_absolute_size(f, px * PANGO_SCALE);
    pango_font_description_set_weight(f, weight);
    pango_layout_set_font_description(l, f);
    pango_font_description_free(f);
    return l;
}

// Draws the layout centred across width, centred on a line box of the given height at top.
void show_line(cairo_t* cr, PangoLayout* l, const GdkRGBA& c, int width, double top, int box) {
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    gdk_cairo_set_source_rgba(cr, &c);
    cairo_move_to(cr, (width - w) / 2.0, top + (box - h) / 2.0);
    pango_cairo_show_layout(cr, l);
}

}  // namespace

void MainWindow::show_loading_screen(const platform::LoadingScreen& screen) {
    if (!loading_) g_signal_connect_after(page_, "draw", G_CALLBACK(on_page_drawn), this);
    loading_ = std::make_unique<Loading>(Loading{std::string(screen.title), std::string(screen.note),
                                                 colour(screen.background), colour(screen.title_colour),
                                                 colour(screen.note_colour)});
    if (!shown_) show_loading_picture();
    gtk_widget_queue_draw(page_);
}

void MainWindow::hide_loading_screen() {
    if (!loading_) return;
    loading_.reset();
    g_signal_handlers_disconnect_by_func(page_, reinterpret_cast<gpointer>(on_page_drawn), this);
    loading_picture_.reset();
    gtk_widget_queue_draw(page_);
}

// Where and how large the page draws its own: a 24 px semibold title on a 32 px line, 8 px above a
// 14 px note on a 20 px line, the two centred in the page; so the one gives way to the other
// without a jump.
constexpr int kTitleLine = 32, kNoteTop = 40, kNoteLine = 20, kLoadingHeight = kNoteTop + kNoteLine;

// The loading screen on a page area of the given size, its text laid out for the widget w.
void MainWindow::paint_loading(cairo_t* cr, GtkWidget* w, const Loading& s, int width, int height) {
    gdk_cairo_set_source_rgba(cr, &s.background);
    cairo_paint(cr);
    PangoLayout* title = line(w, s.title, 24, PANGO_WEIGHT_SEMIBOLD);
    PangoLayout* note = line(w, s.note, 14, PANGO_WEIGHT_NORMAL);
    double top = (height - kLoadingHeight) / 2.0;
    show_line(cr, title, s.title_colour, width, top, kTitleLine);
    show_line(cr, note, s.note_colour, width, top + kNoteTop, kNoteLine);
    g_object_unref(title);
    g_object_unref(note);
}

gboolean MainWindow::on_page_drawn(GtkWidget* w, cairo_t* cr, gpointer p) {
    auto* self = static_cast<MainWindow*>(p);
    if (!self->loading_) return FALSE;
    paint_loading(cr, w, *self->loading_, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
    return FALSE;
}

// The X server paints a window the moment it maps it, and the toolkit's first frame comes only
// after that, once the event loop has had its turn (a good part of a second on a loaded machine).
// The loading screen's words are therefore put up as a picture the server draws and keeps in the
// middle of the page area itself, at whatever size the window maps (a window manager may choose
// another, maximize it or make it full screen), around it the window's plain background: that
// first picture is the loading screen, drawn once and centred, not an empty window. The toolkit
// draws the same screen beneath it, and once the page is on view both go.
void MainWindow::show_loading_picture() {
    GtkWidget* w = GTK_WIDGET(window_);
    gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (gw == nullptr || loading_picture_) return;
    // A window without a background of its own gets the loading screen's colour.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool plain = gdk_window_get_background_pattern(gw) == nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (plain) set_background(loading_->background);
    int bar = 0;
    if (menu_bar_ != nullptr) gtk_widget_get_preferred_height(menu_bar_, nullptr, &bar);
    PangoLayout* title = line(page_, loading_->title, 24, PANGO_WEIGHT_SEMIBOLD);
    PangoLayout* note = line(page_, loading_->note, 14, PANGO_WEIGHT_NORMAL);
    int tw = 0, nw = 0;
    pango_layout_get_pixel_size(title, &tw, nullptr);
    pango_layout_get_pixel_size(note, &nw, nullptr);
    g_object_unref(title);
    g_object_unref(note);
    // The words with a few pixels around them, laid out as the page area lays them out.
    constexpr int kMargin = 4;
    const int width = std::max(tw, nw) + 2 * kMargin, height = kLoadingHeight + 2 * kMargin;
    const Loading& s = *loading_;
    GtkWidget* page = page_;
    loading_picture_ = std::make_unique<CentredPicture>(
        w, width, height, bar, [&s, page, width, height](cairo_t* cr) { paint_loading(cr, page, s, width, height); });
}

void MainWindow::show_and_focus() {
    if (shown_) return;
    shown_ = true;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

}  // namespace marnel::gtk
