/*
 * Turns a description of submenus into a GTK menu bar whose items report back through two
 * callbacks. build_menu_bar walks the submenus in order, gives custom items an id and a working
 * shortcut, and gives standard items their kind and at most a shortcut hint. One heap-held
 * Handlers block, owned by the bar, is the user data of each item's signal, so the callbacks and
 * id strings live as long as the bar does. A shortcut that parse_accelerator rejects makes the
 * whole build return an error.
 */
#include "platform/gtk/menu.hpp"

#include <memory>
#include <string>
#include <vector>

namespace marnel::gtk {

namespace {

using platform::Standard;

// The standard items this desktop has an equivalent for, with the shortcut shown beside them.
// Their shortcuts are only shown: the web view handles the editing keys itself, and binding
// them on the window would take Ctrl+C and the like away from the terminals.
struct StandardInfo {
    Standard kind;
    const char* hint;  // GTK accelerator text for the label, or null
};
constexpr StandardInfo kStandard[] = {
    {Standard::Undo, "<Primary>z"},   {Standard::Redo, "<Primary><Shift>z"},
    {Standard::Cut, "<Primary>x"},    {Standard::Copy, "<Primary>c"},
    {Standard::Paste, "<Primary>v"},  {Standard::SelectAll, "<Primary>a"},
    {Standard::Minimize, nullptr},    {Standard::Maximize, nullptr},
    {Standard::CloseWindow, nullptr}, {Standard::About, nullptr},
    {Standard::Quit, nullptr},
};

// A null result makes build_menu_bar leave the item out, so a standard kind appears in the menu
// only once it has a row in kStandard.
const StandardInfo* standard_info(Standard k) {
    for (const auto& s : kStandard)
        if (s.kind == k) return &s;
    return nullptr;  // services, hide, hide others, show all: nothing on this desktop
}

// Converts a label's "&" marker to GTK's "_" and doubles real underscores so they show as text:
// "&Open" becomes "_Open", and "my_file" becomes "my__file".
std::string mnemonic(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (c == '_') out += "__";
        else if (c == '&') out += '_';
        else out += c;
    }
    return out;
}

struct Handlers {
    MenuHandlers h;
    std::vector<std::string> ids;  // stable storage for the items' ids
};

}  // namespace

// Cuts the text at each plus from left to right. Everything before the last part must be a
// modifier, spelled in exactly the case compared here, and the last part is the key.
Result<Accel> parse_accelerator(std::string_view text) {
    Accel a;
    int mods = 0;
    std::string key;
    size_t start = 0;
    while (true) {
        // With "CmdOrCtrl++" the first plus is at 9 of 11 characters, so the modifier is cut off
        // and start becomes 10; the next plus is at 10, the last character, and becomes the key.
        size_t plus = text.find('+', start);
        // "CmdOrCtrl++" would name the plus key: a "+" right at the end is the key itself.
        if (plus == std::string_view::npos || plus + 1 == text.size()) {
            key = std::string(text.substr(start));
            break;
        }
        std::string_view part = text.substr(start, plus - start);
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control" || part == "CommandOrControl")
            mods |= GDK_CONTROL_MASK;
        else if (part == "Shift") mods |= GDK_SHIFT_MASK;
        else if (part == "Alt") mods |= GDK_MOD1_MASK;
        else return err("Unknown modifier in accelerator " + std::string(text));
        start = plus + 1;
    }
    // Only an empty text ends here, because start never moves past the last character.
    if (key.empty()) return err("No key in accelerator " + std::string(text));
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Letters are lowered so that "Ctrl+A" and "Ctrl+a" give the same key; Shift counts only
        // when it is named as a modifier.
        a.key = gdk_unicode_to_keyval(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
        // Longer keys go by GDK's own key names, such as "F5"; an unknown name gives
        // GDK_KEY_VoidSymbol, caught below.
        a.key = gdk_keyval_from_name(key.c_str());
    }
    if (a.key == 0 || a.key == GDK_KEY_VoidSymbol) return err("Unknown key in accelerator " + std::string(text));
    a.mods = static_cast<GdkModifierType>(mods);
    return a;
}

Result<GtkWidget*> build_menu_bar(GtkAccelGroup* accel, std::span<const platform::Submenu> submenus,
                                  MenuHandlers handlers) {
    auto* hs = new Handlers{std::move(handlers), {}};
    GtkWidget* bar = gtk_menu_bar_new();
    g_object_set_data_full(G_OBJECT(bar), "marnel-menu-handlers", hs,
                           [](gpointer p) { delete static_cast<Handlers*>(p); });
    size_t id_count = 0;
    for (const auto& sub : submenus)
        for (const auto& it : sub.items)
            if (it.standard == Standard::None) ++id_count;
    // The items keep raw pointers into these strings, and growing the vector would move them. The
    // count must therefore use the same test as the branch that adds ids below.
    hs->ids.reserve(id_count);

    for (const auto& sub : submenus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic(sub.title).c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        bool last_was_separator = true;  // no separator at the top
        GtkWidget* pending_separator = nullptr;
        for (const auto& it : sub.items) {
            if (it.standard == Standard::Separator) {
                // A separator is held back until another item follows it, so none ends a menu and
                // several in a row become one.
                if (!last_was_separator) pending_separator = gtk_separator_menu_item_new();
                last_was_separator = true;
                continue;
            }
            const StandardInfo* info = nullptr;
            if (it.standard != Standard::None) {
                info = standard_info(it.standard);
                // Skipping leaves the separator state alone: separator, unsupported item,
                // separator, Quit shows a single line above Quit.
                if (info == nullptr) continue;
            }
            if (pending_separator != nullptr) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), pending_separator);
                pending_separator = nullptr;
            }
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic(it.label).c_str());
            if (it.standard == Standard::None) {
                hs->ids.emplace_back(it.id);
                g_object_set_data(G_OBJECT(item), "marnel-id", hs->ids.back().data());
                g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                                     auto* h = static_cast<Handlers*>(p);
                                     auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "marnel-id"));
                                     if (h->h.item && id) h->h.item(id);
                                 }),
                                 hs);
                if (!it.accelerator.empty()) {
                    auto a = parse_accelerator(it.accelerator);
                    if (!a) {
                        gtk_widget_destroy(menu);
                        gtk_widget_destroy(top);
                        gtk_widget_destroy(bar);
                        return err(a.error());
                    }
                    // The shortcut emits the same "activate" signal as a click, so both reach the
                    // handler connected above.
                    gtk_widget_add_accelerator(item, "activate", accel, a->key, a->mods, GTK_ACCEL_VISIBLE);
                }
            } else {
                g_object_set_data(G_OBJECT(item), "marnel-standard", GINT_TO_POINTER(static_cast<int>(it.standard)));
                g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                                     auto* h = static_cast<Handlers*>(p);
                                     auto k = static_cast<Standard>(
                                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "marnel-standard")));
                                     if (h->h.standard) h->h.standard(k);
                                 }),
                                 hs);
                if (info->hint != nullptr) {
                    guint key = 0;
                    GdkModifierType mods{};
                    gtk_accelerator_parse(info->hint, &key, &mods);
                    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
                    // This sets only the text beside the label; nothing is added to the
                    // accelerator group.
                    if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            last_was_separator = false;
        }
        // A separator still waiting was never given to a menu and has only its floating reference;
        // sinking that and dropping it frees the widget.
        if (pending_separator != nullptr) g_object_ref_sink(pending_separator), g_object_unref(pending_separator);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

}  // namespace marnel::gtk
