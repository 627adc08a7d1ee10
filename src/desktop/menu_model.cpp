/*
 * Holds the menu bar as constant tables, one array of items per submenu, gathered in display order
 * by one outer array that callers receive as a span. An item is either custom, with the standard
 * kind None and an id, or standard, with a kind and no id. Nothing is built at run time.
 */
#include "desktop/menu_model.hpp"

#include <array>

namespace marnel::desktop {

namespace {

using S = Standard;

// One value copied into the arrays wherever a dividing line goes; it has no id, so it can't be
// told apart from another.
constexpr MenuItem sep{S::Separator, {}, {}, {}};

constexpr std::array kApp{
    MenuItem{S::About, {}, "&About", {}},
    sep,
    MenuItem{S::None, "check_updates", "Check for Updates...", {}},
    sep,
    MenuItem{S::None, "settings", "Settings...", "CmdOrCtrl+,"},
    sep,
    MenuItem{S::Services, {}, "Services", {}},
    sep,
    MenuItem{S::Hide, {}, "&Hide", {}},
    MenuItem{S::HideOthers, {}, "Hide Others", {}},
    MenuItem{S::ShowAll, {}, "Show All", {}},
    sep,
    MenuItem{S::Quit, {}, "&Exit", {}},
};

// The array's size is deduced from its items, so adding one needs no count changed.
constexpr std::array kFile{
    MenuItem{S::None, "open_folder", "Open Folder...", "CmdOrCtrl+O"},
    sep,
    MenuItem{S::None, "new_tab", "New Tab", "CmdOrCtrl+T"},
    MenuItem{S::None, "close_tab", "Close Tab", "CmdOrCtrl+W"},
};

constexpr std::array kEdit{
    MenuItem{S::Undo, {}, "Undo", {}},
    MenuItem{S::Redo, {}, "Redo", {}},
    sep,
    MenuItem{S::Cut, {}, "Cu&t", {}},
    MenuItem{S::Copy, {}, "&Copy", {}},
    MenuItem{S::Paste, {}, "&Paste", {}},
    MenuItem{S::SelectAll, {}, "Select &All", {}},
};

constexpr std::array kView{
    MenuItem{S::None, "toggle_panel", "Toggle Panel", "CmdOrCtrl+B"},
    MenuItem{S::None, "tab_overview", "Tab Overview", "CmdOrCtrl+Shift+A"},
    sep,
    MenuItem{S::None, "compact", "Compact", "CmdOrCtrl+Shift+C"},
    MenuItem{S::None, "clear", "Clear", "CmdOrCtrl+K"},
};

// Close here is the standard item for the window; closing a tab is the custom close_tab item under
// File.
constexpr std::array kWindow{
    MenuItem{S::Minimize, {}, "&Minimize", {}},
    MenuItem{S::Maximize, {}, "Ma&ximize", {}},
    sep,
    MenuItem{S::None, "prev_tab", "Previous Tab", "CmdOrCtrl+Alt+Left"},
    MenuItem{S::None, "next_tab", "Next Tab", "CmdOrCtrl+Alt+Right"},
    sep,
    MenuItem{S::CloseWindow, {}, "Close", {}},
};

// The length is written out: a sixth submenu needs it raised, and removing one without lowering it
// leaves an empty submenu at the end.
const std::array<Submenu, 5> kBar{{
    {"Marnel", kApp},
    {"File", kFile},
    {"Edit", kEdit},
    {"View", kView},
    {"Window", kWindow},
}};

}  // namespace

std::span<const Submenu> menu_bar() { return kBar; }

}  // namespace marnel::desktop
