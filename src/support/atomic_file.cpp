#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/path_normal.hpp"
#include "support/step_points.hpp"

namespace marnel {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> lock_path(const fs::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    fs::path key = marnel::weakly_canonical(path, ec);
    if (ec) key = fs::absolute(path, ec);
    std::mutex* m;
    {
        std::lock_guard<std::mutex> g(table_mutex);
        auto& slot = table[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(error_text(ec));
    return ok_status();
}

Result<fs::path> resolve_write_target(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) return err(error_text(ec));
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return err(os_error_text(ELOOP));
}

namespace {

constexpr std::string_view kTempMark = ".marnel-tmp-";
constexpr std::string_view kLegacyTempMark = ".tmp-";

std::atomic<bool> nameless_temp_files{true};

// Temporary files of this process that have a name, so a sweep never takes them.
struct InFlight {
    std::mutex m;
    std::set<std::string> names;
    std::set<std::string> swept_dirs;
};

InFlight& in_flight() {
    static InFlight f;
    return f;
}

// The writer's process id in ".<name><mark><pid>-<n>", or 0 when the name is not of that form.
pid_t temp_owner(const std::string& name, std::string_view mark) {
    if (name.size() < 2 || name[0] != '.') return 0;
    size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0) return 0;
    size_t dash = name.find('-', at + mark.size());
    if (dash == std::string::npos || dash == at + mark.size() || dash + 1 == name.size()) return 0;
    auto digits = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (name[k] < '0' || name[k] > '9') return false;
        return true;
    };
    if (!digits(at + mark.size(), dash) || !digits(dash + 1, name.size())) return 0;
    if (dash - (at + mark.size()) > 9) return 0;
    return static_cast<pid_t>(std::stol(name.substr(at + mark.size(), dash - at - mark.size())));
}

enum class Staleness { Live, TooYoung, Stale };

// `key` is the file's path as this process's writers record it.
Staleness staleness(int dir, const std::string& name, const std::string& key, pid_t owner) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return Staleness::Live;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    bool gone;
    if (owner == ::getpid()) {
        std::lock_guard<std::mutex> g(in_flight().m);
        gone = in_flight().names.count(key) == 0;
    } else {
        gone = ::kill(owner, 0) != 0 && errno == ESRCH;
    }
    // A writer in another process namespace (a sandboxed copy of the app) may look gone: a
    // file is given ten seconds whatever its writer seems to be.
    if (age < std::chrono::seconds(10)) return gone ? Staleness::TooYoung : Staleness::Live;
    if (age > std::chrono::hours(1)) return Staleness::Stale;
    return gone ? Staleness::Stale : Staleness::Live;
}

// Refuses what must not be replaced; `st` is the existing entry's own metadata.
Status check_replaceable(int dir, const std::string& name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return err("Not a regular file");
    if (::faccessat(dir, name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(errno));
    // access() lets root write anything; a file without any write bit is kept as it is all
    // the same, as an editor would ask before overwriting it.
    if ((st.st_mode & 0222) == 0) return err(os_error_text(EACCES));
    return ok_status();
}

// The file being written: open, without a name or under its temporary name in `dir`.
struct TempFile {
    int dir = -1;
    int fd = -1;
    std::string name;  // empty while it has none
    std::string key;   // the named file's path, as in_flight() records it
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!name.empty()) {
            ::unlinkat(dir, name.c_str(), 0);
            forget();
        }
    }
    void named(std::string n, std::string k) {
        name = std::move(n);
        key = std::move(k);
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().names.insert(key);
    }
    // The file has its final name: nothing left to remove.
    void release() {
        if (!name.empty()) forget();
        name.clear();
    }

private:
    void forget() {
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().names.erase(key);
    }
};

// Gives the open file without a name the name `name` in `dir`; false with errno set.
bool link_nameless(int fd, int dir, const std::string& name) {
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: the descriptor itself, which the system may reserve to the privileged.
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void use_nameless_temp_files(bool on) { nameless_temp_files = on; }

Status write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return ok_status();
}

namespace {

// Whether `dir` is ~/.marnel or a folder inside it.
bool in_app_data_folder(const fs::path& dir) {
    auto data = marnel_data_dir();
    if (!data) return false;
    std::error_code ec;
    const fs::path d = marnel::weakly_canonical(dir, ec);
    if (ec) return false;
    const fs::path rel = d.lexically_relative(marnel::weakly_canonical(*data, ec));
    return !ec && !rel.empty() && *rel.begin() != "..";
}

// Clears the held folder `dir` (at `shown`); answers whether a file of a gone writer was left
// because it is too young.
bool sweep(int dir, const fs::path& shown) {
    const bool legacy_is_ours = in_app_data_folder(shown);
    bool held_back = false;
    std::vector<std::string> names;
    (void)names_in_folder(dir, names);
    std::vector<std::string> stale;
    for (std::string& name : names) {
        pid_t owner = temp_owner(name, kTempMark);
        if (owner == 0 && legacy_is_ours) owner = temp_owner(name, kLegacyTempMark);
        if (owner <= 0) continue;
        switch (staleness(dir, name, (shown / name).string(), owner)) {
            case Staleness::Live: continue;
            case Staleness::TooYoung: held_back = true; continue;
            case Staleness::Stale: stale.push_back(std::move(name)); break;
        }
    }
    for (const auto& name : stale)
        if (::unlinkat(dir, name.c_str(), 0) == 0)
            log_line("[atomic_file] Removed a stale temporary file: " + (shown / name).string());
    return held_back;
}

// clear_stale_temp_files_once for a held folder.
void sweep_once(int dir, const fs::path& shown) {
    const std::string key = shown.string();
    {
        std::lock_guard<std::mutex> g(in_flight().m);
        if (!in_flight().swept_dirs.insert(key).second) return;
    }
    // A sweep that left a file too young to tell, or that memory ran out on, is made again by
    // the next write into the folder.
    auto again = [&] {
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().swept_dirs.erase(key);
    };
    try {
        if (sweep(dir, shown)) again();
    } catch (...) {
        again();
        throw;
    }
}

}  // namespace

void clear_stale_temp_files(const fs::path& dir) {
    auto held = open_folder(dir);
    if (!held) return;
    fs::path shown = held_path(held->get());
    (void)sweep(held->get(), shown.empty() ? dir : shown);
}

void clear_stale_temp_files_once(const fs::path& dir) {
    auto held = open_folder(dir);
    if (!held) return;
    fs::path shown = held_path(held->get());
    sweep_once(held->get(), shown.empty() ? dir : shown);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& opts) {
    auto r = write_file_atomic_if(
        path, bytes, [](const fs::path&) { return true; }, opts);
    if (!r) return std::move(r).take_error();
    return ok_status();
}

Result<bool> write_file_atomic_if(const fs::path& path, std::string_view bytes,
                                  const std::function<bool(const fs::path&)>& before_rename, const WriteOptions& opts) {
    auto resolved = resolve_write_target(path);
    if (!resolved) return std::move(resolved).take_error();
    const fs::path target = std::move(resolved).value();
    const std::string name = target.filename().string();
    // The folder the links lead to is the user's own: it is opened as they lead, then held.
    auto folder = open_folder(target.parent_path());
    if (!folder) return std::move(folder).take_error();
    return write_file_atomic_at(
        folder->get(), name, bytes, [&] { return before_rename(target); }, opts);
}

Result<bool> write_file_atomic_at(int dir, const std::string& name, std::string_view bytes,
                                  const std::function<bool()>& before_rename, const WriteOptions& opts) {
    static std::atomic<unsigned> counter{0};
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return err(os_error_text(EISDIR));
    fs::path shown = held_path(dir);
    if (shown.empty()) shown = ".";
    sweep_once(dir, shown);

    mode_t mode = 0666;
    bool replacing = false;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (Status s = check_replaceable(dir, name, st); !s) return std::move(s).take_error();
        mode = st.st_mode & 07777;
        replacing = true;
    } else if (errno != ENOENT) {
        return err(os_error_text(errno));
    }
    if (opts.mode) mode = *opts.mode & 07777;
    const bool exact_mode = replacing || opts.mode.has_value();
    // Created with no more rights than the file will have; the exact mode is set before the
    // first byte (the umask may have taken bits away).
    const mode_t create_mode = exact_mode ? (mode & 0600) : mode;
    auto temp_name = [&] {
        return "." + name + std::string(kTempMark) + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
    };

    TempFile tmp;
    tmp.dir = dir;
    if (nameless_temp_files) tmp.fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    if (tmp.fd < 0) {
        // A file system without files that have no name: the temporary file is named at once.
        std::string n = temp_name();
        tmp.named(n, (shown / n).string());
        tmp.fd = create_file_in(dir, n, create_mode).release();
        if (tmp.fd < 0) {
            int e = errno;
            tmp.release();  // nothing was made under that name
            return err(os_error_text(e));
        }
    }
    if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(tmp.fd, st.st_uid, st.st_gid) != 0) { /* best effort: we may not give files away */
        }
    }
    if (exact_mode && ::fchmod(tmp.fd, mode) != 0) return err(os_error_text(errno));
    if (Status s = write_all(tmp.fd, bytes); !s) return std::move(s).take_error();
    if (::fsync(tmp.fd) != 0) return err(os_error_text(errno));
    if (!before_rename()) return false;
    steps::reached("file written, not named yet");
    if (tmp.name.empty()) {
        // A new file takes its name in one step; one made meanwhile is replaced as any other.
        if (!replacing && link_nameless(tmp.fd, dir, name)) return true;
        if (!replacing && errno != EEXIST) return err(os_error_text(errno));
        std::string n = temp_name();
        tmp.named(n, (shown / n).string());
        if (!link_nameless(tmp.fd, dir, n)) {
            int e = errno;
            tmp.release();
            return err(os_error_text(e));
        }
    }
    steps::reached("file named beside its place");
    // With nothing left but the rename: a file another program replaced or wrote since the check
    // is seen, unless it lands in the moment between this look and the rename.
    if (opts.last_look && !opts.last_look()) return false;
    if (::renameat(dir, tmp.name.c_str(), dir, name.c_str()) != 0) return err(os_error_text(errno));
    tmp.release();
    return true;
}

}  // namespace marnel
