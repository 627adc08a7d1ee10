/*
 * Passes the page's requests for dialogs, file watching, notifications, opening targets and
 * theming straight to the shared desktop object, whose results come back unchanged. Restart and
 * exit do more: they first block until pending terminal kills are done. A separate function
 * assembles the updater from the manifest's constants and the running program's path, and starts a
 * background clearing of old downloads on the way.
 */
#include "desktop/page_services.hpp"

#include "app/manifest.hpp"
#include "platform/process.hpp"
#include "pty/pty_manager.hpp"
#include "support/log.hpp"
#include "support/task_runtime.hpp"

namespace marnel::desktop {

// The answer comes through the callback, which is moved on to the desktop object, so nothing of
// the request is kept here.
void DesktopPageServices::open_dialog(const app::OpenDialogOptions& o,
                                      std::function<void(std::optional<std::vector<std::string>>)> done) {
    desktop_->open_dialog(o, std::move(done));
}
void DesktopPageServices::ask_dialog(const app::MessageDialogOptions& o, std::function<void(bool)> done) {
    desktop_->ask_dialog(o, std::move(done));
}
void DesktopPageServices::message_dialog(const app::MessageDialogOptions& o, std::function<void()> done) {
    desktop_->message_dialog(o, std::move(done));
}
// On success the number returned is the handle that unwatch takes to end this watch.
Result<uint64_t> DesktopPageServices::watch(const std::string& path, bool recursive, uint32_t delay_ms,
                                            std::function<void(const app::WatchNotice&)> notify) {
    return desktop_->watch(path, recursive, delay_ms, std::move(notify));
}
void DesktopPageServices::unwatch(uint64_t id) { desktop_->unwatch(id); }
bool DesktopPageServices::notifications_allowed() { return desktop_->notifications_allowed(); }
std::string DesktopPageServices::request_notification_permission() {
    return desktop_->request_notification_permission();
}
Status DesktopPageServices::notify(const std::string& title, const std::optional<std::string>& body) {
    return desktop_->notify(title, body);
}
Status DesktopPageServices::open_target(const std::string& target) { return desktop_->open_target(target); }
// The program ends (or is replaced) only once the kills under way have ended their trees.
Status DesktopPageServices::restart() {
    pty::wait_for_kills();
    return desktop_->restart();
}
void DesktopPageServices::exit(int code) {
    // The wait must come before the desktop's exit, as in restart: afterwards the process may be
    // gone with kills unfinished.
    pty::wait_for_kills();
    desktop_->exit(code);
}
Status DesktopPageServices::set_theme(const std::optional<std::string>& theme) { return desktop_->set_theme(theme); }

std::shared_ptr<updater::Updater> desktop_updater() {
    namespace mf = app::manifest;
    updater::UpdaterConfig c{std::string(mf::kUpdateEndpoint), std::string(mf::kUpdatePublicKey),
                             std::string(mf::kVersion), std::string(updater::this_target()), platform::program_path()};
    c.product_name = std::string(mf::kProductName);
    // Called from the window's set-up, where nothing may be thrown: clearing old downloads is
    // worth no more than a line in the log when no worker can be had for it.
    try {
        // The task holds its own copy of the path, since it may run after this function has
        // returned and c is moved from below. With an empty path there is nowhere to look, so no
        // task is started.
        if (!c.program.empty()) TaskRuntime::global().spawn([p = c.program] { updater::remove_stale_downloads(p); });
    } catch (const std::exception& e) {
        // This catches a failure to start the task; the updater is still built and returned.
        log_line(std::string("[Updater] Old downloads not cleared: ") + e.what());
    }
    return std::make_shared<updater::Updater>(std::move(c));
}

}  // namespace marnel::desktop
