// File watches of the remote client: one folder watcher per watch id, each sending a
// FileChangeEvent into the run's file-change broadcast on every creation or modification in
// the watched file's folder. Only the bridge's own status and event files in the app's data
// folder are read (the event file emptied as its events are taken); any other path gets a bare
// notice. A client keeps at most kMaxWatches.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dir_watch.hpp"
#include "support/broadcast.hpp"
#include "support/json.hpp"

namespace marnel::remote {

struct FileChangeEvent {
    std::string watch_id;
    std::optional<json::Value> data;
};
using FileBroadcast = Broadcast<FileChangeEvent>;
inline constexpr size_t kFileBroadcastCapacity = 64;
inline constexpr size_t kMaxWatches = 64;

enum class BridgeFile { None, Status, Events };

// Which of the bridge's files the path names: the path's text ends with that file's name and
// leads to the file itself in the data folder (which must not be a symbolic link).
BridgeFile bridge_file_of(const std::string& path);

// What a change sends for the path: the events taken from the event file (an array; none when
// it held none), the status document of the status file, nothing for any other file.
std::optional<json::Value> read_watched_file(const std::string& path);

class WatchMap {
public:
    using Watchers = std::map<std::string, std::unique_ptr<platform::DirWatch>>;

    // Blocks while the watcher starts; failures are logged, never sent to the client.
    void start(const std::string& watch_id, const std::string& path, const FileBroadcast::Sender& tx);
    void stop(const std::string& watch_id);
    // Empties the map at once; the watchers answered end their threads when dropped.
    Watchers stop_all();
    size_t size();

private:
    std::mutex m_;
    Watchers map_;
};

}  // namespace marnel::remote
