// The platform services of the page on this desktop: GTK dialogs, GIO file watching with a
// debounce, libnotify notifications, xdg-open, the GTK theme, and restarting the program. The
// product's name titles the dialogs and the notifications.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "support/result.hpp"

namespace marnel::gtk {

class FileWatch;

class DesktopServices {
public:
    // before_exit runs before the process ends through exit or restart (it saves the window state).
    DesktopServices(GtkWindow* parent, std::string product_name, std::function<void()> before_exit);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // The services as platform/services.hpp describes them.
    void open_dialog(const platform::OpenDialogOptions& o,
                     std::function<void(std::optional<std::vector<std::string>>)> done);
    void ask_dialog(const platform::MessageDialogOptions& o, std::function<void(bool)> done);
    void message_dialog(const platform::MessageDialogOptions& o, std::function<void()> done);
    Result<uint64_t> watch(const std::string& path, bool recursive, uint32_t delay_ms,
                           std::function<void(const platform::WatchNotice&)> notify);
    void unwatch(uint64_t id);
    bool notifications_allowed();
    std::string request_notification_permission();
    Status notify(const std::string& title, const std::optional<std::string>& body);
    Status open_target(const std::string& target);
    Status restart();
    void exit(int code);
    Status set_theme(const std::optional<std::string>& theme);

private:
    GtkWindow* parent_;
    std::string product_name_;
    std::function<void()> before_exit_;
    uint64_t next_watch_ = 1;
    std::map<uint64_t, std::unique_ptr<FileWatch>> watches_;
};

// The native theme of the app's windows: "dark", "light", or nothing to follow the system.
void set_native_theme(const std::optional<std::string>& theme);
// The theme the windows show now; dark when it cannot be told.
bool native_theme_is_dark();

}  // namespace marnel::gtk
