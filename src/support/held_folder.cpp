#include "support/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/folder_listing.hpp"
#include "support/os_error.hpp"
#include "support/step_points.hpp"

namespace marnel {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kMaxLinks = 40;

Error os_error(int e) { return err(os_error_text(e)); }

int open_folder_fd(const fs::path& dir) { return ::open(dir.empty() ? "." : dir.c_str(), kFolderFlags); }

}  // namespace

Fd enter_folder(int parent, const std::string& name, Hold hold) {
    const int how = hold == Hold::Name ? O_PATH : O_RDONLY;
    return Fd(::openat(parent, name.c_str(), how | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Result<std::optional<Fd>> enter_folders(Fd from, const std::vector<std::string>& steps, bool make) {
    for (const auto& step : steps) {
        Fd next = enter_folder(from.get(), step);
        if (!next && make && errno == ENOENT) {
            if (::mkdirat(from.get(), step.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
            next = enter_folder(from.get(), step);
        }
        if (!next) {
            const int e = errno;
            struct stat st {};
            if (::fstatat(from.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT && !make) return std::optional<Fd>{};
                return os_error(errno);
            }
            if (S_ISLNK(st.st_mode)) return os_error(ELOOP);
            if (!S_ISDIR(st.st_mode)) {
                if (make) return os_error(ENOTDIR);
                return std::optional<Fd>{};
            }
            return os_error(e);
        }
        from = std::move(next);
    }
    return std::optional<Fd>{std::move(from)};
}

Fd open_file_in(int folder, const std::string& name) {
    return Fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

Fd create_file_in(int folder, const std::string& name, mode_t mode) {
    return Fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

namespace {

int remove_at(int parent, const std::string& name);

// Removes everything in the open folder `dir`, which stays open; 0, or the errno of the first
// failure.
int empty_folder(int dir) {
    // Names first, then removal: removing while iterating may skip entries.
    std::vector<std::string> names;
    int e = names_in_folder(dir, names);
    for (const auto& n : names) {
        if (e != 0) break;
        e = remove_at(dir, n);
    }
    return e;
}

// 0, or the errno of the first failure.
int remove_at(int parent, const std::string& name) {
    Fd dir = enter_folder(parent, name, Hold::Listing);
    if (!dir) {
        // A link (ELOOP), a file (ENOTDIR) or something that went meanwhile: unlink the entry.
        if (errno != ELOOP && errno != ENOTDIR) return errno;
        if (::unlinkat(parent, name.c_str(), 0) != 0) return errno;
        steps::reached("an entry of a tree removed");
        return 0;
    }
    int e = empty_folder(dir.get());
    dir.reset();
    if (e != 0) return e;
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

Status remove_tree_at(int parent, const std::string& name) {
    if (int e = remove_at(parent, name); e != 0) return os_error(e);
    return ok_status();
}

Status remove_held_folder_at(int parent, const std::string& name, int folder) {
    if (int e = empty_folder(folder); e != 0) return os_error(e);
    struct stat held {};
    struct stat named {};
    if (::fstat(folder, &held) != 0) return os_error(errno);
    if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
        return err("the folder was moved away while it was being removed");
    // Should it be swapped between the look and the removal, only an empty folder can go.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return os_error(errno);
    return ok_status();
}

Result<Fd> open_folder(const fs::path& dir) {
    int fd = open_folder_fd(dir);
    if (fd < 0) return os_error(errno);
    return Fd(fd);
}

Result<Fd> open_folder_nofollow(const fs::path& absolute, const std::function<void(int)>& each) {
    if (!absolute.is_absolute()) return os_error(EINVAL);
    Fd cur(::open("/", kFolderFlags));
    if (!cur) return os_error(errno);
    if (each) each(cur.get());
    for (const auto& part : absolute.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        // ".." is no step of a canonical path, and following it here would leave the folders held.
        if (name == "..") return os_error(EINVAL);
        Fd next = enter_folder(cur.get(), name);
        if (!next) return os_error(errno);
        cur = std::move(next);
        if (each) each(cur.get());
    }
    return cur;
}

fs::path held_path(int fd) {
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::error_code ec;
    fs::path p = fs::read_symlink(proc, ec);
    if (ec || !p.is_absolute()) return {};
    return p;
}

bool same_file(int fd, const struct stat& other) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

fs::path Place::shown() const {
    fs::path dir = held_path(folder.get());
    return dir.empty() ? fs::path(name) : dir / name;
}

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
            if (errno != ENOENT && errno != ENOTDIR) return os_error(errno);
            missing = true;
        }
        if (!missing && S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinks) return os_error(ELOOP);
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

namespace {

bool strictly_below(const fs::path& where, const fs::path& root) {
    const fs::path rel = where.lexically_relative(root);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

Error leads_outside(const fs::path& path, const fs::path& where) {
    return err(path.string() + std::string(kLeadsOutside) + where.string());
}

// The parts of a path that name a step: no empty and no "." parts.
std::vector<std::string> steps_of(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (!s.empty() && s != ".") out.push_back(std::move(s));
    }
    return out;
}

// The steps of `path` after those of `project`, when `path` begins with them.
std::optional<std::vector<std::string>> steps_below(const fs::path& path, const fs::path& project) {
    const auto base = steps_of(project);
    auto all = steps_of(path);
    if (all.size() < base.size()) return std::nullopt;
    for (size_t k = 0; k < base.size(); ++k)
        if (all[k] != base[k]) return std::nullopt;
    all.erase(all.begin(), all.begin() + static_cast<long>(base.size()));
    return all;
}

Result<std::string> read_link_at(int dir, const std::string& name) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) return os_error(errno);
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// What a walk reaches at its last step: the place of a file (a link there followed), the entry
// itself (its name never followed), or the folder the path leads to (entered as well).
enum class Reach { Place, Entry, Folder };

// The walk of place_in_project and its kin: a chain of folders held from the project folder
// down, with the name each was entered by, and the steps still to take.
class Walk {
public:
    Walk(int root, fs::path root_path, const fs::path& path, bool make_folders, Reach reach)
        : root_(root), root_path_(std::move(root_path)), path_(path), make_folders_(make_folders), reach_(reach) {}

    Result<std::optional<Place>> run(std::vector<std::string> steps) {
        push(steps);
        int looks = 0;
        while (!todo_.empty()) {
            std::string step = std::move(todo_.back());
            todo_.pop_back();
            if (step == "..") {
                if (held_.empty()) {
                    if (Status s = leave(root_path_.parent_path()); !s) return std::move(s).take_error();
                } else {
                    held_.pop_back();
                    names_.pop_back();
                }
                continue;
            }
            const bool last = todo_.empty();
            if (last && reach_ == Reach::Entry) return place(step);
            const bool place_here = last && reach_ == Reach::Place;
            struct stat st {};
            if (::fstatat(top(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return os_error(errno);
                if (place_here) return place(step);
                if (!make_folders_) return std::optional<Place>{};
                if (followed_) return os_error(ENOENT);
                if (::mkdirat(top(), step.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
                if (++looks > kMaxLinks) return os_error(ENOENT);
                todo_.push_back(step);  // made (by us or by someone else): look again
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (++hops_ > kMaxLinks) return os_error(ELOOP);
                auto link = read_link_at(top(), step);
                if (!link) {
                    if (++looks > kMaxLinks) return std::move(link).take_error();
                    todo_.push_back(step);  // gone again meanwhile
                    continue;
                }
                followed_ = true;
                const fs::path target(*link);
                if (target.is_absolute()) {
                    if (Status s = leave(target); !s) return std::move(s).take_error();
                } else {
                    push(steps_of(target));
                }
                continue;
            }
            if (place_here) return place(step);
            if (!S_ISDIR(st.st_mode)) {
                if (!make_folders_) return std::optional<Place>{};
                return os_error(ENOTDIR);
            }
            Fd next = enter_folder(top(), step);
            if (!next) {
                // It was swapped for something else since it was looked at: look again.
                if ((errno == ENOTDIR || errno == ENOENT || errno == ELOOP) && ++looks <= kMaxLinks) {
                    todo_.push_back(step);
                    continue;
                }
                return os_error(errno);
            }
            held_.push_back(std::move(next));
            names_.push_back(std::move(step));
        }
        if (reach_ == Reach::Folder) return reached();
        // The path ends in a folder (".." or nothing after the project).
        return os_error(EISDIR);
    }

    // The folder a walk that reaches a folder ended in.
    Fd take_folder() { return std::move(folder_); }

private:
    int top() const { return held_.empty() ? root_ : held_.back().get(); }

    // Steps in their order, taken before the rest.
    void push(const std::vector<std::string>& steps) { todo_.insert(todo_.end(), steps.rbegin(), steps.rend()); }

    Fd root_copy() const { return Fd(::fcntl(root_, F_DUPFD_CLOEXEC, 0)); }

    Result<std::optional<Place>> place(const std::string& name) {
        Fd folder;
        if (held_.empty()) folder = root_copy();
        else folder = std::move(held_.back());
        if (!folder) return os_error(errno);
        return std::optional<Place>{Place{std::move(folder), name}};
    }

    // The folder the walk ended in, and its place: the folder above it in the chain and the name
    // it was entered by. The project folder itself is no folder inside the project.
    Result<std::optional<Place>> reached() {
        if (held_.empty()) return leads_outside(path_, root_path_);
        folder_ = std::move(held_.back());
        Fd above = held_.size() > 1 ? std::move(held_[held_.size() - 2]) : root_copy();
        if (!above) return os_error(errno);
        return std::optional<Place>{Place{std::move(above), names_.back()}};
    }

    // The walk goes on at `base`, a path outside the folders held (an absolute link, a ".." out of
    // the project folder): where the rest leads decides, by path; only a place inside the project
    // is walked on to, from the project folder again. An entry's own name is not followed there
    // either.
    Status leave(const fs::path& base) {
        const bool keep_name = reach_ == Reach::Entry && !todo_.empty();
        fs::path rest = base;
        for (auto it = todo_.rbegin(); it != todo_.rend() - (keep_name ? 1 : 0); ++it) rest /= *it;
        auto where = physical_path(rest);
        if (!where) return std::move(where).take_error();
        if (keep_name) *where /= todo_.front();
        if (!strictly_below(*where, root_path_)) return leads_outside(path_, *where);
        held_.clear();
        names_.clear();
        todo_.clear();
        push(steps_of(where->lexically_relative(root_path_)));
        return ok_status();
    }

    const int root_;
    const fs::path root_path_;
    const fs::path& path_;
    const bool make_folders_;
    const Reach reach_;
    std::vector<Fd> held_;
    std::vector<std::string> names_;  // the name each held folder was entered by
    std::vector<std::string> todo_;   // the next step last
    Fd folder_;
    int hops_ = 0;
    bool followed_ = false;
};

// The project folder held and the steps of `path` below it; none when the project folder is not
// there (and is not to be made).
struct Start {
    Fd root;
    fs::path root_path;
    std::vector<std::string> steps;
};

Result<std::optional<Start>> start_walk(const fs::path& project, const fs::path& path, bool make_folders) {
    auto steps = steps_below(path, project);
    if (!steps) {
        auto where = physical_path(path);
        if (!where) return std::move(where).take_error();
        return leads_outside(path, *where);
    }
    Fd root(open_folder_fd(project));
    if (!root && errno == ENOENT && make_folders) {
        std::error_code ec;
        fs::create_directories(project, ec);
        if (ec) return err(error_text(ec));
        root.reset(open_folder_fd(project));
    }
    if (!root) {
        if (!make_folders && (errno == ENOENT || errno == ENOTDIR)) return std::optional<Start>{};
        return os_error(errno);
    }
    fs::path root_path = held_path(root.get());
    if (root_path.empty()) {
        auto p = physical_path(project);
        if (!p) return std::move(p).take_error();
        root_path = std::move(p).value();
    }
    return std::optional<Start>{Start{std::move(root), std::move(root_path), std::move(*steps)}};
}

// Whether the path's text ends in a "." or ".." step (separators after it aside).
bool ends_in_dots(const fs::path& path) {
    fs::path p = path;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename() == "." || p.filename() == "..";
}

}  // namespace

Status check_inside_project(const fs::path& path, const fs::path& project) {
    auto where = physical_path(path);
    if (!where) return std::move(where).take_error();
    auto root = physical_path(project);
    if (!root) return std::move(root).take_error();
    if (!strictly_below(*where, *root)) return leads_outside(path, *where);
    return ok_status();
}

Result<std::optional<Place>> place_in_project(const fs::path& project, const fs::path& path, bool make_folders) {
    auto start = start_walk(project, path, make_folders);
    if (!start) return std::move(start).take_error();
    if (!*start) return std::optional<Place>{};
    Start& at = **start;
    return Walk(at.root.get(), at.root_path, path, make_folders, Reach::Place).run(std::move(at.steps));
}

Result<std::optional<Place>> entry_in_project(const fs::path& project, const fs::path& path) {
    auto start = start_walk(project, path, false);
    if (!start) return std::move(start).take_error();
    if (!*start) return std::optional<Place>{};
    Start& at = **start;
    const Reach reach = ends_in_dots(path) ? Reach::Folder : Reach::Entry;
    return Walk(at.root.get(), at.root_path, path, false, reach).run(std::move(at.steps));
}

Result<std::optional<Fd>> folder_in_project(const fs::path& project, const fs::path& path) {
    auto start = start_walk(project, path, false);
    if (!start) return std::move(start).take_error();
    if (!*start) return std::optional<Fd>{};
    Start& at = **start;
    Walk walk(at.root.get(), at.root_path, path, false, Reach::Folder);
    auto place = walk.run(std::move(at.steps));
    if (!place) return std::move(place).take_error();
    if (!*place) return std::optional<Fd>{};
    return std::optional<Fd>{walk.take_folder()};
}

bool held_within(int fd, const struct stat& folder) {
    Fd cur(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; cur && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(cur.get(), &st) != 0) return false;
        if (st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) return true;
        Fd up(::openat(cur.get(), "..", kFolderFlags));
        if (!up || same_file(up.get(), st)) return false;  // "/" is its own parent
        cur = std::move(up);
    }
    return false;
}

fs::path path_through(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace marnel
