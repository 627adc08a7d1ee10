// The set-up hook and the menu handler of the desktop program.
#pragma once
#include <memory>
#include <string_view>

#include "commands/base/call.hpp"
#include "desktop/page_view.hpp"
#include "platform/gtk/main_window.hpp"
#include "support/result.hpp"

namespace marnel::desktop {

struct DesktopParts {
    gtk::MainWindow* window = nullptr;  // null: there is no window "main"
    desktop::PageView* page = nullptr;
    std::shared_ptr<commands::App> app;
};

// Menu, saved window state, the stored theme's colours, the loading screen, showing the window,
// the remote access auto-start. Only the menu can fail it.
Status setup_app(DesktopParts& parts);

// The state of the window "main" in ".window-state.json": applied at set-up (nothing when none
// was saved), saved when the window closes and before the process ends through the page.
void restore_window_state(gtk::MainWindow& window);
void save_window_state(const gtk::MainWindow& window);

// Hands a chosen menu item's id to the page as "menu-event".
void emit_menu_event(commands::App& app, std::string_view id);

// The page's background colour for a theme, and the one-line script that colours the page.
const char* page_background(bool dark);
std::string colour_script(bool dark);
// The page's loading screen for a theme: the product's name over "Loading...", in the page's
// base, main text and secondary text colours.
platform::LoadingScreen loading_screen(bool dark);

}  // namespace marnel::desktop
