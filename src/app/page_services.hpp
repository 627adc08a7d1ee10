// The platform services the page calls directly (dialogs, file watching, notifications, the
// opener, process control, the window theme, the updater), as one interface each host
// implements: the desktop program with the GTK desktop's (platform/gtk/desktop_services.hpp),
// the test host with scripted answers. What they take and report is the platform's
// (platform/services.hpp). Permission checks,
// argument decoding and answers are the router's (page_router.hpp); an implementation only
// does the work. The platform's own terminals are the same on every host: this base holds them.
//
// Threads: the router calls these methods on the thread the host receives page messages on
// (the GTK main thread in the desktop program). Callbacks and watch notices may be called from
// any thread, each exactly once (notices: until unwatch).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "platform/updater/updater.hpp"
#include "support/result.hpp"

namespace marnel::app {

using platform::FileFilter;
using platform::MessageDialogOptions;
using platform::MessageKind;
using platform::OpenDialogOptions;
using platform::watch_kind_name;
using platform::WatchKind;
using platform::WatchNotice;

class PageTerminals;

class PageServices {
public:
    virtual ~PageServices() = default;

    // dialog.open: the chosen paths (one unless multiple), or nothing when cancelled.
    virtual void open_dialog(const OpenDialogOptions& o,
                             std::function<void(std::optional<std::vector<std::string>>)> done);
    // dialog.ask / dialog.confirm: true when the first button was chosen.
    virtual void ask_dialog(const MessageDialogOptions& o, std::function<void(bool)> done);
    // dialog.message: done once the user closed it.
    virtual void message_dialog(const MessageDialogOptions& o, std::function<void()> done);

    // fs.watch: watches one path (a folder with its subfolders when recursive) and reports
    // changes, debounced by delay_ms, until unwatch(id). The path has passed the permission check.
    virtual Result<uint64_t> watch(const std::string& path, bool recursive, uint32_t delay_ms,
                                   std::function<void(const WatchNotice&)> notify);
    virtual void unwatch(uint64_t id);

    // notification.*: whether notifications may be shown, asking the user for it ("granted" or
    // "denied"), and showing one.
    virtual bool notifications_allowed();
    virtual std::string request_notification_permission();
    virtual Status notify(const std::string& title, const std::optional<std::string>& body);

    // shell.open: a target that passed the opener's rule, opened with the system's handler.
    virtual Status open_target(const std::string& target);

    // process.restart / process.exit: end this process (restart: after starting it anew).
    // restart comes back only when the new process could not be started (or on a host
    // without a process to end).
    virtual Status restart();
    virtual void exit(int code);

    // window.set_theme: "dark" or "light"; nothing follows the system.
    virtual Status set_theme(const std::optional<std::string>& theme);

    // updater.check, updater.download_and_install, resources.close: the host's updater, run
    // on a worker thread; without one they answer that the updater is not available.
    void set_updater(std::shared_ptr<updater::Updater> updater) { updater_ = std::move(updater); }
    virtual void update_check(std::function<void(Result<std::optional<updater::UpdateOffer>>)> done);
    virtual void update_install(uint64_t rid, std::function<void(const updater::Progress&)> progress,
                                std::function<void(Status)> done);
    virtual void close_resource(uint64_t rid);

    // pty.*: the platform's own terminals, made on first use and ended with these services
    // (or by end_terminals, once every call that holds them has let go).
    std::shared_ptr<PageTerminals> terminals();
    void end_terminals();

private:
    std::shared_ptr<updater::Updater> updater_;
    std::mutex terminals_m_;
    std::shared_ptr<PageTerminals> terminals_;
};

}  // namespace marnel::app
