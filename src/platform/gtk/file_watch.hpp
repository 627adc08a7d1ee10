// One watch of the page: GIO monitors on a file or folder (with its subfolders when recursive)
// whose changes are gathered and reported once per path, delay_ms after the first of them.
#pragma once
#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "support/result.hpp"

namespace marnel::gtk {

class FileWatch {
public:
    static Result<std::unique_ptr<FileWatch>> start(const std::string& path, bool recursive, uint32_t delay_ms,
                                                    std::function<void(const platform::WatchNotice&)> notify);
    ~FileWatch();

private:
    FileWatch() = default;
    bool add_monitor(GFile* f, bool directory, GError** e);
    // Monitors the subfolders of dir; `report` also notes every entry found as created.
    void add_tree(const std::string& dir, int depth, bool report);
    static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent ev, gpointer self);
    void note(const std::string& path, platform::WatchKind kind);
    void flush();

    std::string root_;
    bool recursive_ = false;
    uint32_t delay_ms_ = 2000;
    std::function<void(const platform::WatchNotice&)> notify_;
    std::vector<GFileMonitor*> monitors_;
    std::vector<std::pair<std::string, platform::WatchKind>> pending_;  // first-seen order
    guint timer_ = 0;
    size_t dirs_ = 0;
};

}  // namespace marnel::gtk
