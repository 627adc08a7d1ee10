// A watcher of one folder's direct entries (not recursive): creations, modifications, renames
// and removals, reported to a handler on the watcher's own thread (inotify here). Dropping the
// watcher ends its thread.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace marnel::platform {

class DirWatch {
public:
    // Both halves of a rename come as Modified.
    enum class Change { Created, Modified, Removed };
    struct Event {
        Change change;
        std::string name;  // the entry's name inside the folder
    };
    // An event, or the watcher's own error (a lost queue, a failed read).
    using Handler = std::function<void(const Result<Event>&)>;

    static Result<std::unique_ptr<DirWatch>> create(Handler handler);
    // Starts reporting the folder's entries.
    Status watch(const std::filesystem::path& dir);
    ~DirWatch();

    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

private:
    DirWatch(Fd inotify, Fd stop, Handler handler);
    void run();

    Fd inotify_;
    Fd stop_;
    Handler handler_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace marnel::platform
