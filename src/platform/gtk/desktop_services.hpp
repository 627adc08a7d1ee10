// The platform services of the page on this desktop: GTK dialogs, GIO file watching with a
// debounce, libnotify notifications, xdg-open, the GTK theme, restarting the program, and the
// updater (the manifest's feed and key, replacing this program's own file).
#pragma once
#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "app/page_services.hpp"

namespace marnel::gtk {

class FileWatch;

class DesktopServices : public app::PageServices {
public:
    // before_exit runs before the process ends through exit or restart (it saves the window state).
    DesktopServices(GtkWindow* parent, std::function<void()> before_exit);
    ~DesktopServices() override;

    void open_dialog(const app::OpenDialogOptions& o,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void ask_dialog(const app::MessageDialogOptions& o, std::function<void(bool)> done) override;
    void message_dialog(const app::MessageDialogOptions& o, std::function<void()> done) override;
    Result<uint64_t> watch(const std::string& path, bool recursive, uint32_t delay_ms,
                           std::function<void(const app::WatchNotice&)> notify) override;
    void unwatch(uint64_t id) override;
    bool notifications_allowed() override;
    std::string request_notification_permission() override;
    Status notify(const std::string& title, const std::optional<std::string>& body) override;
    Status open_target(const std::string& target) override;
    Status restart() override;
    void exit(int code) override;
    Status set_theme(const std::optional<std::string>& theme) override;

private:
    GtkWindow* parent_;
    std::function<void()> before_exit_;
    uint64_t next_watch_ = 1;
    std::map<uint64_t, std::unique_ptr<FileWatch>> watches_;
};

// The updater of this program: the manifest's feed, key and version, this machine's target,
// and the program's own file (leftovers of an interrupted update beside it are cleared).
std::shared_ptr<update::Updater> desktop_updater();

// The native theme of the app's windows: "dark", "light", or nothing to follow the system.
void set_native_theme(const std::optional<std::string>& theme);
// The theme the windows show now; dark when it cannot be told.
bool native_theme_is_dark();

}  // namespace marnel::gtk
