#include "platform/gtk/file_watch.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/folder_listing.hpp"
#include "support/os_error.hpp"

namespace marnel::gtk {

namespace {
constexpr size_t kMaxDirs = 4096;  // a recursive watch stops adding folders beyond this many
constexpr int kMaxDepth = 32;

// The kind a later change leaves: a removal wins, then a creation, then anything else.
platform::WatchKind merge(platform::WatchKind old, platform::WatchKind now) {
    using K = platform::WatchKind;
    if (now == K::Remove || old == K::Remove) return now == K::Create ? K::Create : K::Remove;
    if (old == K::Create) return K::Create;
    return now;
}
}  // namespace

Result<std::unique_ptr<FileWatch>> FileWatch::start(const std::string& path, bool recursive, uint32_t delay_ms,
                                                    std::function<void(const platform::WatchNotice&)> notify) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err("Failed to watch " + path + ": " + os_error_text(errno));
    std::unique_ptr<FileWatch> w(new FileWatch());
    w->root_ = path;
    w->recursive_ = recursive && S_ISDIR(st.st_mode);
    w->delay_ms_ = delay_ms;
    w->notify_ = std::move(notify);
    GFile* f = g_file_new_for_path(path.c_str());
    GError* e = nullptr;
    bool ok = w->add_monitor(f, S_ISDIR(st.st_mode), &e);
    g_object_unref(f);
    if (!ok) {
        std::string msg = e ? e->message : "unknown error";
        if (e) g_error_free(e);
        return err("Failed to watch " + path + ": " + msg);
    }
    if (w->recursive_) w->add_tree(path, 0, false);
    return w;
}

FileWatch::~FileWatch() {
    if (timer_ != 0) g_source_remove(timer_);
    for (auto* m : monitors_) {
        g_signal_handlers_disconnect_by_data(m, this);
        g_file_monitor_cancel(m);
        g_object_unref(m);
    }
}

bool FileWatch::add_monitor(GFile* f, bool directory, GError** e) {
    auto flags = static_cast<GFileMonitorFlags>(G_FILE_MONITOR_WATCH_MOVES);
    GFileMonitor* m =
        directory ? g_file_monitor_directory(f, flags, nullptr, e) : g_file_monitor_file(f, flags, nullptr, e);
    if (m == nullptr) return false;
    g_signal_connect(m, "changed", G_CALLBACK(on_changed), this);
    monitors_.push_back(m);
    if (directory) ++dirs_;
    return true;
}

void FileWatch::add_tree(const std::string& dir, int depth, bool report) {
    if (depth >= kMaxDepth) return;
    std::error_code ec;
    for (FolderListing it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (report) note(it->path().string(), platform::WatchKind::Create);
        if (dirs_ >= kMaxDirs) return;
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        GFile* f = g_file_new_for_path(it->path().c_str());
        if (add_monitor(f, true, nullptr)) add_tree(it->path().string(), depth + 1, report);
        g_object_unref(f);
    }
}

void FileWatch::on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent ev, gpointer p) {
    // GLib calls this from C: a change that memory runs out on (or a folder that cannot be looked
    // at) is lost, where an exception would end the process.
    try {
        auto* self = static_cast<FileWatch*>(p);
        char* path = g_file_get_path(file);
        if (path == nullptr) return;
        std::string fp = path;
        g_free(path);
        using K = platform::WatchKind;
        switch (ev) {
            case G_FILE_MONITOR_EVENT_CREATED:
            case G_FILE_MONITOR_EVENT_MOVED_IN:
                self->note(fp, K::Create);
                if (self->recursive_ && std::filesystem::is_directory(fp) && self->dirs_ < kMaxDirs) {
                    GFile* f = g_file_new_for_path(fp.c_str());
                    // What was made inside the new folder before its monitor existed is reported
                    // from the folder itself, and its subfolders are watched too.
                    if (self->add_monitor(f, true, nullptr)) self->add_tree(fp, 1, true);
                    g_object_unref(f);
                }
                break;
            case G_FILE_MONITOR_EVENT_CHANGED:
            case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: self->note(fp, K::Modify); break;
            case G_FILE_MONITOR_EVENT_DELETED:
            case G_FILE_MONITOR_EVENT_MOVED_OUT: self->note(fp, K::Remove); break;
            case G_FILE_MONITOR_EVENT_RENAMED: {
                // A file written whole and renamed into place: the new name was created.
                self->note(fp, K::Remove);
                if (other != nullptr) {
                    char* op = g_file_get_path(other);
                    if (op != nullptr) self->note(op, K::Create);
                    g_free(op);
                }
                break;
            }
            default: break;
        }
    } catch (...) {
    }
}

void FileWatch::note(const std::string& path, platform::WatchKind kind) {
    // A watch of one file hears about its neighbours too (the monitor sits on the folder).
    bool inside = path == root_ || (path.size() > root_.size() && path.compare(0, root_.size(), root_) == 0 &&
                                    (root_.back() == '/' || path[root_.size()] == '/'));
    if (!inside) return;
    bool found = false;
    for (auto& [p, k] : pending_)
        if (p == path) {
            k = merge(k, kind);
            found = true;
        }
    if (!found) pending_.emplace_back(path, kind);
    if (timer_ == 0)
        timer_ = g_timeout_add(
            delay_ms_,
            [](gpointer p) -> gboolean {
                auto* self = static_cast<FileWatch*>(p);
                self->timer_ = 0;
                try {
                    self->flush();
                } catch (...) {
                    // As above: what memory ran out on is lost, the process goes on.
                }
                return G_SOURCE_REMOVE;
            },
            this);
}

void FileWatch::flush() {
    auto batch = std::move(pending_);
    pending_.clear();
    for (auto& [p, k] : batch) notify_(platform::WatchNotice{k, {p}});
}

}  // namespace marnel::gtk
