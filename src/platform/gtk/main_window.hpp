// The window "main": created hidden with the manifest's title, sizes and the application's
// icon, the menu bar above the page, and its size, position and state recorded for ".window-state.json".
#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "app/window_state.hpp"

namespace marnel::gtk {

class MainWindow {
public:
    explicit MainWindow(GtkWidget* page);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    GtkAccelGroup* accel() const { return accel_; }
    void set_menu_bar(GtkWidget* bar);
    // While this answers true and the page has the keyboard, keys go to the page alone: a text
    // field of the page is being typed in, and the menu's accelerators must not act on its keys.
    void set_page_editing(std::function<bool()> editing) { page_editing_ = std::move(editing); }

    // The saved state of "main", applied for all six kinds; nothing when none was saved.
    void restore_saved_state();
    void apply_state(const app::WindowState& s);
    app::WindowState current_state() const;
    void save_state() const;

    void show_and_focus();
    // The colour of the window behind its page (seen before the page draws).
    void set_background(const GdkRGBA& colour);
    bool shown() const { return shown_; }

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);

    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* page_ = nullptr;
    std::function<bool()> page_editing_;
    GtkAccelGroup* accel_ = nullptr;
    bool shown_ = false;
    // The last size and position while neither maximized nor full screen.
    int normal_w_, normal_h_, normal_x_ = 0, normal_y_ = 0;
    bool maximized_ = false, fullscreen_ = false;
};

}  // namespace marnel::gtk
