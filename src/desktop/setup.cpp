#include "desktop/setup.hpp"

#include "app/dispatcher.hpp"
#include "app/manifest.hpp"
#include "app/window_state.hpp"
#include "commands/settings/config.hpp"
#include "desktop/menu_model.hpp"
#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/menu.hpp"
#include "remote/remote_server.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace marnel::desktop {

namespace {

void auto_start_remote(const std::shared_ptr<commands::App>& app) {
    auto cfg = settings::config::get_config(std::nullopt);
    if (!cfg) return;
    auto plan = settings::config::remote_auto_start(cfg.value());
    if (!plan.refusal.empty()) {
        log_line("[RemoteServer] Auto-start failed: " + plan.refusal);
        return;
    }
    if (plan.start) remote::auto_start_remote_server(app, plan.port);
}

void run_standard(DesktopParts& parts, Standard k) {
    GtkWindow* w = parts.window->window();
    WebKitWebView* v = parts.page->view();
    switch (k) {
        case Standard::Undo: webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_UNDO); break;
        case Standard::Redo: webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_REDO); break;
        case Standard::Cut: webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_CUT); break;
        case Standard::Copy: webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_COPY); break;
        case Standard::Paste: webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_PASTE); break;
        case Standard::SelectAll: webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case Standard::Minimize: gtk_window_iconify(w); break;
        case Standard::Maximize:
            if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
            else gtk_window_maximize(w);
            break;
        case Standard::CloseWindow:
        case Standard::Quit: gtk_window_close(w); break;
        case Standard::About: {
            std::string name(app::manifest::kProductName);
            gtk_show_about_dialog(w, "program-name", name.c_str(), nullptr);
            break;
        }
        default: break;
    }
}

}  // namespace

const char* page_background(bool dark) { return dark ? "#1a1a1a" : "#f5f5f5"; }

platform::LoadingScreen loading_screen(bool dark) {
    return {app::manifest::kProductName, "Loading...", page_background(dark), dark ? "#ebebeb" : "#1a1a1a",
            dark ? "#a0a0a0" : "#525252"};
}

std::string colour_script(bool dark) {
    const char* bg = page_background(dark);
    const char* fg = dark ? "#f5f5f5" : "#1a1a1a";
    const char* name = dark ? "dark" : "light";
    return std::string("document.documentElement.style.background='") + bg +
           "'; document.documentElement.style.color='" + fg + "'; document.documentElement.dataset.theme='" + name +
           "';";
}

void restore_window_state(gtk::MainWindow& window) {
    auto file = app::window_state_file();
    if (!file) return;
    auto all = app::load_window_states(*file);
    auto it = all.find(std::string(app::manifest::kMainWindow.label));
    if (it != all.end()) window.apply_state(it->second);
}

void save_window_state(const gtk::MainWindow& window) {
    auto file = app::window_state_file();
    if (!file) return;
    auto s = app::save_window_state(*file, std::string(app::manifest::kMainWindow.label), window.current_state());
    if (!s) log_line("[WindowState] Failed to save the window state: " + s.error());
}

void emit_menu_event(commands::App& app, std::string_view id) {
    if (!app.page) {
        log_line("Failed to emit menu event: no page");
        return;
    }
    app.page->emit("menu-event", json::compact(json::Value(std::string(id))));
}

Status setup_app(DesktopParts& parts) {
    // 1. The shared service objects were registered with the App before the page existed.
    if (parts.window == nullptr) return ok_status();

    // 2. The menu.
    auto app = parts.app;
    gtk::MenuHandlers handlers;
    handlers.item = [app](std::string_view id) { emit_menu_event(*app, id); };
    DesktopParts* p = &parts;
    handlers.standard = [p](Standard k) { run_standard(*p, k); };
    auto bar = gtk::build_menu_bar(parts.window->accel(), menu_bar(), std::move(handlers));
    if (!bar) return err(bar.error());
    parts.window->set_menu_bar(bar.value());

    // 4. The saved size, position and state.
    restore_window_state(*parts.window);

    // 5-8. The stored theme, the page's colours, then the window. The page is coloured from the
    // start of its document and the view and the window behind it carry the same colour, so the
    // window can show at once, and the page loads and draws in a visible window instead of
    // starting to draw only once it is shown. Until the page is on view (a web view needs a
    // second or more for its first frame), the window draws the page's loading screen itself, in
    // the same colours: that is its first frame.
    gtk::MainWindow* win = parts.window;
    bool dark = true;  // the window's defaults, kept when the settings cannot be read
    auto cfg = settings::config::get_config(std::nullopt);
    if (cfg) {
        const std::string& theme = cfg->theme;
        if (theme == "dark" || theme == "light") gtk::set_native_theme(theme);
        else gtk::set_native_theme(std::nullopt);
        dark = theme == "dark" || (theme != "light" && gtk::native_theme_is_dark());
        GdkRGBA bg;
        gdk_rgba_parse(&bg, page_background(dark));
        parts.page->colour_page(colour_script(dark), bg);
        win->set_background(bg);
    }
    if (!parts.page->shown()) win->show_loading_screen(loading_screen(dark));
    win->show_and_focus();

    // 9-10. Remote access, when the user turned it on.
    auto_start_remote(app);
    return ok_status();
}

}  // namespace marnel::desktop
