// The program's main window: created hidden with the title and sizes of its description and the
// application's icon, the menu bar above the page, a loading screen over the page until the page
// is on view, and its size, position and state as they were last while neither maximized nor
// full screen, for the program to keep.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/window.hpp"

namespace marnel::gtk {

class CentredPicture;

class MainWindow {
public:
    MainWindow(GtkWidget* page, const platform::WindowDescription& description);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    GtkAccelGroup* accel() const { return accel_; }
    void set_menu_bar(GtkWidget* bar);
    // While this answers true and the page has the keyboard, keys go to the page alone: a text
    // field of the page is being typed in, and the menu's accelerators must not act on its keys.
    void set_page_editing(std::function<bool()> editing) { page_editing_ = std::move(editing); }

    // Called when the window is asked to close, before it does (the program saves its state).
    void set_on_close(std::function<void()> on_close) { on_close_ = std::move(on_close); }

    // A state as saved, applied for all six kinds.
    void apply_state(const platform::WindowState& s);
    platform::WindowState current_state() const;

    // Paints the loading screen over the page until hide_loading_screen, from the window's first
    // frame on when the window is not shown yet (long before the page can draw).
    void show_loading_screen(const platform::LoadingScreen& screen);
    void hide_loading_screen();

    void show_and_focus();
    // The colour of the window behind its page (seen before the page draws).
    void set_background(const GdkRGBA& colour);
    bool shown() const { return shown_; }

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_page_drawn(GtkWidget*, cairo_t* cr, gpointer self);

    struct Loading;
    static void paint_loading(cairo_t* cr, GtkWidget* w, const Loading& s, int width, int height);
    void show_loading_picture();

    platform::WindowDescription description_;
    std::function<void()> on_close_;
    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* page_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    std::unique_ptr<Loading> loading_;
    // The loading screen's words as the X server draws them, from before the window's first frame
    // until the page is on view.
    std::unique_ptr<CentredPicture> loading_picture_;
    std::function<bool()> page_editing_;
    GtkAccelGroup* accel_ = nullptr;
    bool shown_ = false;
    // The last size and position while neither maximized nor full screen.
    int normal_w_, normal_h_, normal_x_ = 0, normal_y_ = 0;
    bool maximized_ = false, fullscreen_ = false;
};

}  // namespace marnel::gtk
