// The native menu bar as data: five submenus of custom items (an id the page acts on, a label,
// an accelerator) and the shell's standard items. The GTK side draws it (platform/gtk/menu).
#pragma once
#include <span>
#include <string_view>

namespace marnel::shell {

enum class Standard {
    None,  // a custom item
    Separator,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    CloseWindow,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
};

struct MenuItem {
    Standard standard = Standard::None;
    std::string_view id;           // custom items only
    std::string_view label;        // "&" marks the access key
    std::string_view accelerator;  // "CmdOrCtrl+Shift+A"; empty: none
};

struct Submenu {
    std::string_view title;
    std::span<const MenuItem> items;
};

std::span<const Submenu> menu_bar();

}  // namespace marnel::shell
