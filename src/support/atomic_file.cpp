#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "support/paths.hpp"

namespace marnel {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> lock_path(const fs::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(path, ec);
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

// Where `path` leads as the system walks it: every link on the way followed, to the first part
// that does not exist; the rest as written.
Result<fs::path> physical_path(const fs::path& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path.empty() ? fs::path(".") : path, ec);
    if (ec) return err(error_text(ec));
    std::vector<std::string> todo;  // parts still to walk, the next one last
    auto push = [&](const fs::path& p) {
        std::vector<std::string> parts;
        for (const auto& part : p.relative_path()) parts.push_back(part.string());
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push(abs);
    fs::path done = "/";
    bool missing = false;
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        struct stat st {};
        if (!missing && ::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return err(os_error_text(errno));
            missing = true;
        }
        if (!missing && S_ISLNK(st.st_mode)) {
            if (++hops > 40) return err(os_error_text(ELOOP));
            fs::path link = fs::read_symlink(next, ec);
            if (ec) return err(error_text(ec));
            if (link.is_absolute()) done = "/";
            push(link);
            continue;
        }
        done = std::move(next);
    }
    return done;
}

}  // namespace

Status check_inside_project(const fs::path& path, const fs::path& project) {
    auto where = physical_path(path);
    if (!where) return std::move(where).take_error();
    auto root = physical_path(project);
    if (!root) return std::move(root).take_error();
    const fs::path rel = where->lexically_relative(*root);
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return err(path.string() + " leads outside the project folder, to " + where->string());
    return ok_status();
}

namespace {

constexpr std::string_view kTempMark = ".marnel-tmp-";
constexpr std::string_view kLegacyTempMark = ".tmp-";

// Temporary files of this process that are being written, so a sweep never takes them.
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

Staleness staleness(const fs::path& file, pid_t owner) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Staleness::Live;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    bool gone;
    if (owner == ::getpid()) {
        std::lock_guard<std::mutex> g(in_flight().m);
        gone = in_flight().names.count(file.string()) == 0;
    } else {
        gone = ::kill(owner, 0) != 0 && errno == ESRCH;
    }
    // A writer in another process namespace (a sandboxed copy of the app) may look gone: a
    // file is given ten seconds whatever its writer seems to be.
    if (age < std::chrono::seconds(10)) return gone ? Staleness::TooYoung : Staleness::Live;
    if (age > std::chrono::hours(1)) return Staleness::Stale;
    return gone ? Staleness::Stale : Staleness::Live;
}

// Refuses what must not be replaced; `st` is the existing target's metadata.
Status check_replaceable(const fs::path& target, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return err("Not a regular file");
    if (::access(target.c_str(), W_OK) != 0) return err(os_error_text(errno));
    // access() lets root write anything; a file without any write bit is kept as it is all
    // the same, as an editor would ask before overwriting it.
    if ((st.st_mode & 0222) == 0) return err(os_error_text(EACCES));
    return ok_status();
}

struct TempFile {
    std::string path;
    int fd = -1;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) {
            ::unlink(path.c_str());
            std::lock_guard<std::mutex> g(in_flight().m);
            in_flight().names.erase(path);
        }
    }
    // The rename took the file: nothing left to remove.
    void release() {
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().names.erase(path);
        path.clear();
    }
};


}  // namespace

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
    const fs::path d = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    const fs::path rel = d.lexically_relative(fs::weakly_canonical(*data, ec));
    return !ec && !rel.empty() && *rel.begin() != "..";
}

// Clears `dir`; answers whether a file of a gone writer was left because it is too young.
bool sweep(const fs::path& dir) {
    const bool legacy_is_ours = in_app_data_folder(dir);
    bool held_back = false;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        pid_t owner = temp_owner(name, kTempMark);
        if (owner == 0 && legacy_is_ours) owner = temp_owner(name, kLegacyTempMark);
        if (owner <= 0) continue;
        switch (staleness(it->path(), owner)) {
            case Staleness::Live: continue;
            case Staleness::TooYoung: held_back = true; continue;
            case Staleness::Stale: break;
        }
        std::error_code rec;
        if (fs::remove(it->path(), rec)) log_line("[atomic_file] Removed a stale temporary file: " + it->path().string());
    }
    return held_back;
}

}  // namespace

void clear_stale_temp_files(const fs::path& dir) { (void)sweep(dir); }

void clear_stale_temp_files_once(const fs::path& dir) {
    {
        std::lock_guard<std::mutex> g(in_flight().m);
        if (!in_flight().swept_dirs.insert(dir.string()).second) return;
    }
    if (sweep(dir)) {
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().swept_dirs.erase(dir.string());
    }
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& opts) {
    auto r = write_file_atomic_if(path, bytes, [](const fs::path&) { return true; }, opts);
    if (!r) return std::move(r).take_error();
    return ok_status();
}

Result<bool> write_file_atomic_if(const fs::path& path, std::string_view bytes,
                                  const std::function<bool(const fs::path&)>& before_rename,
                                  const WriteOptions& opts) {
    static std::atomic<unsigned> counter{0};
    auto resolved = resolve_write_target(path);
    if (!resolved) return std::move(resolved).take_error();
    const fs::path target = std::move(resolved).value();
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    clear_stale_temp_files_once(dir);

    mode_t mode = 0666;
    bool replacing = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (Status s = check_replaceable(target, st); !s) return std::move(s).take_error();
        mode = st.st_mode & 07777;
        replacing = true;
    } else if (errno != ENOENT) {
        return err(os_error_text(errno));
    }
    if (opts.mode) mode = *opts.mode & 07777;
    const bool exact_mode = replacing || opts.mode.has_value();

    TempFile tmp;
    std::string name = "." + target.filename().string() + std::string(kTempMark) + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
    {
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().names.insert((dir / name).string());
    }
    tmp.path = (dir / name).string();
    // Created with no more rights than the file will have; the exact mode is set before the
    // first byte (the umask may have taken bits away).
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exact_mode ? (mode & 0600) : mode);
    if (tmp.fd < 0) {
        int e = errno;
        std::lock_guard<std::mutex> g(in_flight().m);
        in_flight().names.erase(tmp.path);
        tmp.path.clear();
        return err(os_error_text(e));
    }
    if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(tmp.fd, st.st_uid, st.st_gid) != 0) { /* best effort: we may not give files away */ }
    }
    if (exact_mode && ::fchmod(tmp.fd, mode) != 0) return err(os_error_text(errno));
    if (Status s = write_all(tmp.fd, bytes); !s) return std::move(s).take_error();
    if (::fsync(tmp.fd) != 0) return err(os_error_text(errno));
    ::close(tmp.fd);
    tmp.fd = -1;
    if (!before_rename(target)) return false;
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) return err(os_error_text(errno));
    tmp.release();
    return true;
}

}  // namespace marnel
