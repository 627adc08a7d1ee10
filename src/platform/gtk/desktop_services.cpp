/*
 * Carries out the page's desktop requests through GTK, libnotify, xdg-open and process calls.
 * Dialogs do not block: each call shows a window and returns, and the answer reaches the done
 * callback from the "response" signal, with the callback kept on the heap and freed with the
 * signal's closure. File watches live in a map under the number handed to the caller. Both ways of
 * ending the process run before_exit_ first and then leave through _Exit, so no destructors run on
 * that path.
 */
#include "platform/gtk/desktop_services.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/gtk/file_watch.hpp"
#include "platform/process.hpp"
#include "support/log.hpp"

namespace marnel::gtk {

namespace {

GtkMessageType message_type(platform::MessageKind k) {
    switch (k) {
        case platform::MessageKind::Warning: return GTK_MESSAGE_WARNING;
        case platform::MessageKind::Error: return GTK_MESSAGE_ERROR;
        case platform::MessageKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

GtkWidget* message_widget(GtkWindow* parent, const platform::MessageDialogOptions& o, const std::string& product_name) {
    // The message goes in as an argument to "%s", so a '%' in it is shown and not read as a
    // format.
    GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          message_type(o.kind), GTK_BUTTONS_NONE, "%s", o.message.c_str());
    std::string title = o.title.value_or(product_name);
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    return d;
}

// Calls f with the response after closing the dialog. GTK's "response" also covers closing the
// window without a button, which gives a code of its own.
template <class F>
void on_response(GtkWidget* d, F f) {
    // Owned by the signal connection: the closure's destroy function below deletes it.
    auto* cb = new F(std::move(f));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer p) {
            auto* fn = static_cast<F*>(p);
            // Destroying the dialog drops the connection, but GObject holds the closure while it
            // is being invoked, so fn can still be called afterwards.
            gtk_widget_destroy(GTK_WIDGET(dlg));
            (*fn)(response);
        }),
        cb, [](gpointer p, GClosure*) { delete static_cast<F*>(p); }, G_CONNECT_DEFAULT);
}

}  // namespace

// Changes the settings object that the whole process shares, so every GTK window follows.
void set_native_theme(const std::optional<std::string>& theme) {
    GtkSettings* s = gtk_settings_get_default();
    if (s == nullptr) return;
    // Any text other than "dark" turns the preference off. With no theme the reset removes the
    // program's own value, and the system's setting applies again.
    if (theme) g_object_set(s, "gtk-application-prefer-dark-theme", *theme == "dark", nullptr);
    else gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
}

// The dark preference decides first; without it the theme's name is examined, since a dark theme
// can be chosen by name alone.
bool native_theme_is_dark() {
    GtkSettings* s = gtk_settings_get_default();
    if (s == nullptr) return true;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string n = name ? name : "";
    // g_object_get returned a copy of the string, which belongs to the caller.
    g_free(name);
    if (prefer_dark) return true;
    // Lowercased so that "Adwaita-Dark" matches "-dark" as well.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    auto ends = [&](std::string_view suf) {
        return n.size() >= suf.size() && n.compare(n.size() - suf.size(), suf.size(), suf) == 0;
    };
    // Only the end of the name counts: "adwaita-dark" is dark, "darkish" is not.
    return ends("-dark") || ends(":dark");
}

DesktopServices::DesktopServices(GtkWindow* parent, std::string product_name, std::function<void()> before_exit)
    : parent_(parent), product_name_(std::move(product_name)), before_exit_(std::move(before_exit)) {}

// Defined here, where FileWatch is complete; the header only declares it, and destroying the map's
// unique_ptrs needs the full type.
DesktopServices::~DesktopServices() = default;

void DesktopServices::open_dialog(const platform::OpenDialogOptions& o,
                                  std::function<void(std::optional<std::vector<std::string>>)> done) {
    auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = o.title.value_or(o.directory ? "Select Folder" : "Select File");
    // Null labels leave the button texts to GTK.
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parent_, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    if (o.default_path) gtk_file_chooser_set_current_folder(fc, o.default_path->c_str());
    for (const auto& f : o.filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Extensions match in either case, as the user's files name them.
            std::string pat = "*.";
            for (char c : ext) {
                // isalpha and its relatives are undefined for negative values, which a plain char
                // can hold for non-ASCII bytes.
                unsigned char u = static_cast<unsigned char>(c);
                // "mp3" becomes "*.[mM][pP]3"; characters that are not letters stay as they are.
                if (std::isalpha(u)) pat += std::string("[") + char(std::tolower(u)) + char(std::toupper(u)) + "]";
                else pat += c;
            }
            gtk_file_filter_add_pattern(ff, pat.c_str());
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(fc, ff);
    }
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    // Lives on the heap because the answer comes after this method has returned; the closure
    // deletes it.
    auto* cb = new Done(std::move(done));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkNativeDialog* nd, gint response, gpointer p) {
            auto* fn = static_cast<Done*>(p);
            // Stays empty on cancel or when no file name comes back, so done never receives an
            // empty list.
            std::optional<std::vector<std::string>> out;
            if (response == GTK_RESPONSE_ACCEPT) {
                std::vector<std::string> paths;
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(nd));
                for (GSList* l = files; l; l = l->next) {
                    paths.emplace_back(static_cast<char*>(l->data));
                    // The caller owns both the strings and the list: each name is freed once
                    // copied, the list itself after the loop.
                    g_free(l->data);
                }
                g_slist_free(files);
                if (!paths.empty()) out = std::move(paths);
            }
            (*fn)(std::move(out));
            // Releases the reference from gtk_file_chooser_native_new, which has kept the dialog
            // alive while it was open.
            g_object_unref(nd);
        }),
        cb, [](gpointer p, GClosure*) { delete static_cast<Done*>(p); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void DesktopServices::ask_dialog(const platform::MessageDialogOptions& o, std::function<void(bool)> done) {
    GtkWidget* d = message_widget(parent_, o, product_name_);
    gtk_dialog_add_button(GTK_DIALOG(d), o.cancel_label.value_or("No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(d), o.ok_label.value_or("Yes").c_str(), GTK_RESPONSE_YES);
    // Pressing Enter answers yes.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    // Closing the window without choosing a button counts as no.
    on_response(d, [done = std::move(done)](gint r) { done(r == GTK_RESPONSE_YES); });
    gtk_widget_show_all(d);
}

void DesktopServices::message_dialog(const platform::MessageDialogOptions& o, std::function<void()> done) {
    GtkWidget* d = message_widget(parent_, o, product_name_);
    gtk_dialog_add_button(GTK_DIALOG(d), o.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
    // The response code is ignored: done runs however the message was closed.
    on_response(d, [done = std::move(done)](gint) { done(); });
    gtk_widget_show_all(d);
}

Result<uint64_t> DesktopServices::watch(const std::string& path, bool recursive, uint32_t delay_ms,
                                        std::function<void(const platform::WatchNotice&)> notify) {
    auto w = FileWatch::start(path, recursive, delay_ms, std::move(notify));
    if (!w) return err(w.error());
    // Numbers start at 1 and are not reused by this object, so an old number cannot end a newer
    // watch. A failed start uses up none.
    uint64_t id = next_watch_++;
    watches_[id] = std::move(w).value();
    return id;
}

// Destroys the watch; an unknown or already removed number does nothing.
void DesktopServices::unwatch(uint64_t id) { watches_.erase(id); }

bool DesktopServices::notifications_allowed() { return true; }

std::string DesktopServices::request_notification_permission() { return "granted"; }

Status DesktopServices::notify(const std::string& title, const std::optional<std::string>& body) {
    // libnotify is set up at the first notification and stays set up for later ones.
    if (!notify_is_initted()) {
        if (!notify_init(product_name_.c_str()))
            return err("Failed to show notification: the notification service is not available");
    }
    // A null body shows the title alone.
    NotifyNotification* n = notify_notification_new(title.c_str(), body ? body->c_str() : nullptr, nullptr);
    GError* e = nullptr;
    bool ok = notify_notification_show(n, &e);
    // Released before the result is looked at, so both outcomes free it; the error is a separate
    // object.
    g_object_unref(n);
    if (!ok) {
        std::string msg = e ? e->message : "unknown error";
        if (e) g_error_free(e);
        return err("Failed to show notification: " + msg);
    }
    return ok_status();
}

Status DesktopServices::open_target(const std::string& target) {
    return platform::launch_detached("xdg-open", {target});
}

Status DesktopServices::restart() {
    // The program's file as it was at start: after an update that is the new version.
    std::string self = platform::program_path().string();
    if (self.empty()) return err("Failed to restart: the program's own file cannot be told");
    // Runs before the spawn, so what it saves is in place when the new process starts.
    if (before_exit_) before_exit_();
    // The new process keeps this one's standard streams and none of its other descriptors.
    char* argv[] = {self.data(), nullptr};
    GError* e = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &e)) {
        std::string why = e ? e->message : "unknown error";
        if (e) g_error_free(e);
        log_line("[Process] Failed to restart: " + why);
        return err("Failed to restart: " + why);
    }
    // _Exit does not flush stdio buffers, so pending output has to be written out first.
    std::fflush(nullptr);
    std::_Exit(0);
}

// Does not return. Cleanup that must happen belongs in before_exit_, as _Exit skips atexit
// handlers and destructors.
void DesktopServices::exit(int code) {
    if (before_exit_) before_exit_();
    std::fflush(nullptr);
    std::_Exit(code);
}

Status DesktopServices::set_theme(const std::optional<std::string>& theme) {
    set_native_theme(theme);
    return ok_status();
}

}  // namespace marnel::gtk
