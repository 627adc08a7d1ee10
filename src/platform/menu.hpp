// A native menu bar as data: submenus of custom items (an id the program acts on, a label, an
// accelerator) and the desktop's standard items. The program gives the bar (src/desktop/
// menu_model.hpp); the GTK side draws it (platform/gtk/menu.hpp).
#pragma once
#include <span>
#include <string_view>

namespace marnel::platform {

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

}  // namespace marnel::platform
