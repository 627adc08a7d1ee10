// The test host's platform services: dialogs answer what a test scripted (a dialog without a
// script is cancelled), watches fire when a test says so, and everything else is logged and
// succeeds. Nothing here ends the process. The updater is the real one, given a feed, a key and
// a file to replace by the host's flags (none: the updater is not available).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/page_services.hpp"
#include "scripted_services.hpp"

namespace marnel::testhost {

class ScriptedPageServices : public app::PageServices {
public:
    explicit ScriptedPageServices(ScriptedServices& scripts) : scripts_(scripts) {}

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

    // A change notice for the watches of `path` (or the one with `id`); how many got it.
    size_t fire(const std::optional<std::string>& path, std::optional<uint64_t> id, const app::WatchNotice& n);
    json::Value watches() const;

private:
    struct Watch {
        std::string path;
        bool recursive;
        uint32_t delay_ms;
        std::function<void(const app::WatchNotice&)> notify;
    };
    ScriptedServices& scripts_;
    mutable std::mutex m_;
    uint64_t next_id_ = 1;
    std::map<uint64_t, Watch> watches_;
};

}  // namespace marnel::testhost
