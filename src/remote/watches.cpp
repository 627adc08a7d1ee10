/*
 * Turns changes in a watched file's folder into events on the broadcast, with one folder watcher
 * kept per watch id. WatchMap::start builds the handler, makes a missing bridge file, starts the
 * watch and only then stores the watcher; each later change has the handler classify and read the
 * path afresh. The map is shared under m_, which is held for map work alone: watchers are created,
 * started and, when replaced or stopped, destroyed outside it.
 */
#include "remote/watches.hpp"

#include <sys/stat.h>

#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "commands/hooks/status_data.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/path_normal.hpp"

namespace marnel::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStatusName = "status-data.json";
constexpr std::string_view kEventsName = "session-event.json";

bool same_file(const fs::path& watched, const fs::path& own) {
    struct stat st {};
    // The bridge's file is a plain file of the data folder (or not there yet), never a link
    // that could lead the reads and the emptying elsewhere.
    if (::lstat(own.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    // Both sides are resolved before they are compared, so a client path that reaches the file
    // through a linked folder still matches.
    std::error_code ec1, ec2;
    fs::path a = marnel::weakly_canonical(fs::absolute(watched, ec1), ec1);
    fs::path b = marnel::weakly_canonical(own, ec2);
    return !ec1 && !ec2 && a == b;
}

// "/a/b.json" gives "/a" and a bare "b.json" gives "."; an empty path or a root comes back
// unchanged.
fs::path folder_to_watch(const fs::path& p) {
    if (p.empty() || p == p.root_path()) return p;
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Taking consumes the events: a chunk that does not parse is skipped and will not come back on a
// later call.
std::optional<json::Value> take_events() {
    auto chunks = hooks::session_events::take_session_events();
    if (!chunks) return std::nullopt;
    json::Value list = json::Value::array();
    for (const auto& c : *chunks)
        if (auto v = json::parse_agent_value(c)) list.push_back(std::move(v).value());
    if (list.empty()) return std::nullopt;
    return list;
}

std::optional<json::Value> read_status(const fs::path& p) {
    auto text = read_text_file(p, hooks::status_data::kStatusFileLimit);
    if (!text) return std::nullopt;
    return hooks::status_data::parse_status_text(*text);
}

// The bridge file's own place in the data folder; none for any other file.
std::optional<fs::path> own_place(BridgeFile f) {
    if (f == BridgeFile::None) return std::nullopt;
    auto dir = marnel_data_dir();
    if (!dir) return std::nullopt;
    return *dir / (f == BridgeFile::Events ? kEventsName : kStatusName);
}

}  // namespace

BridgeFile bridge_file_of(const std::string& path) {
    auto dir = marnel_data_dir();
    if (!dir) return BridgeFile::None;
    std::string_view p = path;
    // The name test on the text comes first and spares other paths the file system lookups. It is
    // not enough alone: "old-session-event.json" passes it and is then refused by same_file.
    if (p.ends_with(kEventsName) && same_file(path, *dir / kEventsName)) return BridgeFile::Events;
    if (p.ends_with(kStatusName) && same_file(path, *dir / kStatusName)) return BridgeFile::Status;
    return BridgeFile::None;
}

std::optional<json::Value> read_watched_file(const std::string& path) {
    // Classified again on each read, because what the path leads to can change while the watch
    // lives.
    switch (bridge_file_of(path)) {
        case BridgeFile::Events: return take_events();
        case BridgeFile::Status: return read_status(path);
        case BridgeFile::None: break;
    }
    return std::nullopt;
}

void WatchMap::start(const std::string& watch_id, const std::string& path, const FileBroadcast::Sender& tx) {
    {
        std::lock_guard<std::mutex> g(m_);
        // An id already in the map passes even when the map is full, because its watcher is
        // replaced and the count stays the same: with 64 watches a 65th id is refused.
        if (map_.size() >= kMaxWatches && map_.count(watch_id) == 0) {
            log_line("[RemoteServer] Watch refused: at most " + std::to_string(kMaxWatches) + " watches at once (" +
                     escape_for_log(path) + ")");
            return;
        }
    }
    // The handler outlives this call, so it holds its own copies of the id, the path and the
    // sender.
    auto handler = [watch_id, path,
                    sender = FileBroadcast::Sender(tx)](const Result<platform::DirWatch::Event>& e) mutable {
        if (!e || e->change == platform::DirWatch::Change::Removed) return;
        sender.send(FileChangeEvent{watch_id, read_watched_file(path)});
    };
    auto w = platform::DirWatch::create(std::move(handler));
    if (!w) {
        log_line("[RemoteServer] Failed to create watcher: " + w.error());
        return;
    }
    const fs::path p(path);
    struct stat st {};
    // Only the bridge's own files are made when missing; a client names no other file to create.
    // Made at their own place: the client's path, checked to lead there, may lead elsewhere by now.
    if (::stat(p.c_str(), &st) != 0) {
        // This comes before watch() below, so that the data folder is there to be watched.
        if (auto own = own_place(bridge_file_of(path))) {
            (void)create_dirs(own->parent_path());
            (void)hooks::setup::create_file_if_missing(*own);
        }
    }
    // On failure the new watcher is dropped and the map is left alone, so an earlier watch under
    // the same id goes on.
    if (Status s = (*w)->watch(folder_to_watch(p)); !s) {
        log_line("[RemoteServer] Failed to watch " + escape_for_log(path) + ": " + s.error());
        return;
    }
    // Outlives the locked block, so the replaced watcher is destroyed after the lock is released.
    // Destroying it joins its thread, which may be reading a file, and other users of the map
    // would wait for that.
    std::unique_ptr<platform::DirWatch> old;
    {
        std::lock_guard<std::mutex> g(m_);
        auto& slot = map_[watch_id];
        old = std::move(slot);
        slot = std::move(w).value();
    }
}

void WatchMap::stop(const std::string& watch_id) {
    // Declared before the guard and so destroyed after it: the watcher's thread is joined with the
    // lock already released.
    std::unique_ptr<platform::DirWatch> old;
    std::lock_guard<std::mutex> g(m_);
    auto it = map_.find(watch_id);
    if (it == map_.end()) return;
    old = std::move(it->second);
    map_.erase(it);
}

WatchMap::Watchers WatchMap::stop_all() {
    Watchers old;
    std::lock_guard<std::mutex> g(m_);
    // The swap leaves no watcher to be destroyed under the lock; the caller chooses the thread on
    // which the joins may block.
    old.swap(map_);
    return old;
}

size_t WatchMap::size() {
    std::lock_guard<std::mutex> g(m_);
    return map_.size();
}

}  // namespace marnel::remote
