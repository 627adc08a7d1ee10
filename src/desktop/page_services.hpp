// The page's platform services in the desktop program: the GTK desktop's, with the platform's own
// terminals of every host, and the program's updater (the manifest's feed, key and version).
#pragma once
#include <memory>

#include "app/page_services.hpp"
#include "platform/gtk/desktop_services.hpp"

namespace marnel::desktop {

class DesktopPageServices : public app::PageServices {
public:
    explicit DesktopPageServices(std::shared_ptr<gtk::DesktopServices> desktop) : desktop_(std::move(desktop)) {}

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
    std::shared_ptr<gtk::DesktopServices> desktop_;
};

// The updater of this program: the manifest's feed, key and version, this machine's target,
// and the program's own file (leftovers of an interrupted update beside it are cleared).
std::shared_ptr<updater::Updater> desktop_updater();

}  // namespace marnel::desktop
