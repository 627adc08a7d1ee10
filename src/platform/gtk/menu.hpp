// A native menu bar (platform/menu.hpp) drawn with GTK. Custom items report their id when
// chosen by mouse or accelerator; the accelerators sit on the window's accelerator group, so
// GTK handles them before the web view sees the key.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <span>
#include <string_view>

#include "platform/menu.hpp"
#include "support/result.hpp"

namespace marnel::gtk {

struct MenuHandlers {
    std::function<void(std::string_view id)> item;          // a custom item was chosen
    std::function<void(platform::Standard kind)> standard;  // a standard item was chosen
};

Result<GtkWidget*> build_menu_bar(GtkAccelGroup* accel, std::span<const platform::Submenu> bar, MenuHandlers handlers);

// "CmdOrCtrl+Shift+A" → GDK key and modifiers (Ctrl stands for CmdOrCtrl here).
struct Accel {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};
Result<Accel> parse_accelerator(std::string_view text);

}  // namespace marnel::gtk
