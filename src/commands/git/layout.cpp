#include "commands/git/layout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "commands/git/git_install.hpp"
#include "commands/git/private_dir.hpp"
#include "support/fd.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/os_error.hpp"

namespace marnel::git {

namespace fs = std::filesystem;

namespace {

// The largest `.git` file, `commondir`, `gitdir` or alternates file judged; git's own are a line
// or a few, and git itself refuses a `.git` file larger.
constexpr size_t kSmallFile = 1024 * 1024;
// Links git follows on the way to a file, as the kernel counts them.
constexpr int kLinkFollows = 40;
// git follows alternates of alternates this deep.
constexpr int kAlternateDepth = 5;
// Folders below a git folder entered in the look for links; refs nest as deep as their names.
constexpr int kWalkDepth = 32;

std::string canonical_or_empty(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    return ec ? std::string() : c.string();
}

std::string parent_of(const std::string& path) {
    auto p = fs::path(path).parent_path().string();
    return p.empty() ? std::string("/") : p;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// A small file of git's layout, read without following a link at its name and without waiting:
// none when nothing is there; an error naming it when something other than a regular file is
// (git itself would wait on a FIFO there for as long as it may run).
Result<std::optional<std::string>> read_layout_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return err("Cannot read " + path + ": " + os_error_text(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        // git follows a link here as it follows one anywhere; what it leads to is judged as such.
        if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
    }
    if (!S_ISREG(st.st_mode)) return err("The repository's " + path + " is not a regular file");
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return err("The repository's " + path + " is not a regular file");
    std::string out(kSmallFile + 1, '\0');
    size_t have = 0;
    while (have < out.size()) {
        ssize_t n = ::read(f.get(), out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > kSmallFile)
        return err("The repository's " + path + " is larger than git's own files of its layout (over 1 MiB)");
    out.resize(have);
    return std::optional<std::string>(std::move(out));
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value git takes for `key` in the config file `file` alone (its includes not followed);
// none when the file or the key is missing.
Result<std::optional<std::string>> config_value(const std::string& file, const std::string& key) {
    auto text = read_layout_file(file);
    if (!text) return std::move(text).take_error();
    if (!*text) return std::optional<std::string>();
    const GitInstall git = git_install();
    if (git.program.empty()) return std::optional<std::string>();
    auto asked = run_own_git(git, {"config", "--no-includes", "--null", "--file", file, "--get", key}, {file});
    if (!asked || asked->exit_code != 0) return std::optional<std::string>();
    std::string v = asked->out;
    if (!v.empty() && v.back() == '\0') v.pop_back();
    return std::optional<std::string>(std::move(v));
}

// The nearest folder from `folder` up that holds a ".git", as git's discovery finds it.
std::optional<std::string> holder_of(const std::string& folder) {
    fs::path at(folder);
    for (;;) {
        struct stat st {};
        if (::lstat((at / ".git").c_str(), &st) == 0) return at.string();
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

class Builder {
public:
    Builder(std::string own) : own_(std::move(own)) {
        if (auto h = user_home_dir()) home_ = canonical_or_empty(h->string());
    }

    Status start(const std::string& folder) {
        const std::string c = canonical_or_empty(folder);
        if (c.empty()) return ok_status();
        auto holder = holder_of(c);
        add(layout_.trees, holder ? *holder : c);
        if (!holder) return ok_status();
        return dot_git(*holder);
    }

    // A git folder the app set for the child (found by git from the project before): one of the
    // repository's own, judged as the project's ".git" is.
    Status named(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return ok_status();
        if (S_ISREG(st.st_mode)) return dot_git_file(path, parent_of(path));
        const std::string c = canonical_or_empty(path);
        if (c.empty() || c == own_) return ok_status();
        std::string pointer;
        for (const auto& t : layout_.trees)
            if (pointer.empty()) pointer = t + "/.git";
        return git_folder(c, pointer, false);
    }

    // A submodule's git folder (or its `.git` file): inside a tree, or one whose config names a
    // work tree inside one (git's absorbed layout, wherever the user keeps it).
    Status submodule(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return ok_status();
        if (S_ISREG(st.st_mode)) return dot_git_file(path, parent_of(path), true);
        const std::string c = canonical_or_empty(path);
        if (c.empty()) return ok_status();
        return git_folder(c, std::string(), true);
    }

    Result<RepoLayout> finish() {
        // Object stores of every git folder accepted, and those their alternates name.
        const std::vector<std::string> gits = layout_.git_folders;
        for (const auto& g : gits)
            if (Status s = alternates_of(g + "/objects", 0); !s) return std::move(s).take_error();
        for (const auto& g : layout_.git_folders)
            if (Status s = links_in(g, false); !s) return std::move(s).take_error();
        for (const auto& o : layout_.objects)
            if (Status s = links_in(o, true); !s) return std::move(s).take_error();
        return std::move(layout_);
    }

private:
    static void add(std::vector<std::string>& to, const std::string& c) {
        if (std::find(to.begin(), to.end(), c) == to.end()) to.push_back(c);
    }

    Status dot_git(const std::string& holder) {
        const std::string path = holder + "/.git";
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return ok_status();
        if (S_ISREG(st.st_mode)) return dot_git_file(path, holder);
        auto c = follow(path, path);
        if (!c) return std::move(c).take_error();
        if (!*c || ::stat((*c)->c_str(), &st) != 0) return ok_status();
        if (S_ISREG(st.st_mode)) return dot_git_file(path, holder);
        if (!S_ISDIR(st.st_mode)) return err("The repository's " + path + " is not a regular file or folder");
        return git_folder(**c, canonical_or_empty(holder) + "/.git", false);
    }

    static Status through_proc(const std::string& what, const std::string& path) {
        return err("The repository's " + what + " names " + path +
                   ", a path through /proc, which leads each process that reads it to its own folders");
    }

    // Where `path`, named by the repository's `what`, leads: canonical, none when it leads
    // nowhere (git finds nothing there either).
    static Result<std::optional<std::string>> follow(const std::string& what, const std::string& path) {
        NamedPath n = resolve_named(path);
        if (n.through_proc) return through_proc(what, path).take_error();
        if (!n.found) return std::optional<std::string>();
        return std::optional<std::string>(std::move(n.path));
    }

    Status dot_git_file(const std::string& path, const std::string& folder, bool submodule = false) {
        auto text = read_layout_file(path);
        if (!text) return std::move(text).take_error();
        if (!*text) return ok_status();
        auto dir = linked_git_dir(**text, folder, PointerFile::dot_git);
        if (!dir) return ok_status();  // git refuses such a file itself
        auto c = follow(path, *dir);
        if (!c) return std::move(c).take_error();
        if (!*c) return ok_status();
        const std::string pointer = canonical_or_empty(parent_of(path)) + "/" + name_of(path);
        return git_folder(**c, pointer, submodule);
    }

    // What lies at or above the project or the home (a folder that holds them, "/") is never a
    // repository's git folder or object store of its own.
    bool holds_project_or_home(const std::string& c) const {
        if (!home_.empty() && path_within(home_, c)) return true;
        for (const auto& t : layout_.trees)
            if (path_within(t, c) && t != c) return true;
        return c == "/";
    }

    std::string project() const { return layout_.trees.empty() ? std::string() : layout_.trees.front(); }

    Status refuse_folder(const std::string& c) const {
        return err("The repository's git folder " + c + " lies outside the project folder " + project() +
                   " in a layout git does not make");
    }

    // `c`: a git folder (canonical); `pointer`: the `.git` (file or folder) that named it, which a
    // linked worktree's entry names back; `submodule`: any folder in a tree may be its work tree.
    Status git_folder(const std::string& c, const std::string& pointer, bool submodule) {
        auto common_text = read_layout_file(c + "/commondir");
        if (!common_text) return std::move(common_text).take_error();
        if (*common_text) {
            auto named = linked_git_dir(**common_text, c, PointerFile::commondir);
            if (!named) return ok_status();  // git refuses such a folder itself
            auto followed = follow(c + "/commondir", *named);
            if (!followed) return std::move(followed).take_error();
            if (!*followed) return ok_status();
            const std::string common = std::move(**followed);
            if (layout_.holds(c) && layout_.holds(common)) return accept(c, common);
            // A linked worktree's own folder lies in its repository's "worktrees", and its
            // "gitdir" names the worktree's ".git" back.
            auto back = read_layout_file(c + "/gitdir");
            if (!back) return std::move(back).take_error();
            bool linked = *back && parent_of(c) == common + "/worktrees" && !pointer.empty();
            if (linked) {
                auto b = linked_git_dir(**back, c, PointerFile::gitdir);
                linked = b && canonical_or_empty(parent_of(*b)) + "/" + name_of(*b) == pointer;
            }
            if (!linked || holds_project_or_home(common)) {
                if (!layout_.holds(c)) return refuse_folder(c);
                return err("The repository's git folder " + c + " names " + common +
                           " as its common folder, which lies outside the project folder " + project() +
                           " in a layout git does not make");
            }
            return accept(c, common);
        }
        if (layout_.holds(c)) return accept(c);
        if (holds_project_or_home(c)) return refuse_folder(c);
        auto worktree = config_value(c + "/config", "core.worktree");
        if (!worktree) return std::move(worktree).take_error();
        if (*worktree) {
            // A submodule's git folder kept apart from its work tree names that work tree.
            const std::string& w = **worktree;
            std::string wc;
            if (!w.empty()) {
                auto followed = follow(c + "/config", w.front() == '/' ? w : c + "/" + w);
                if (!followed) return std::move(followed).take_error();
                if (*followed) wc = std::move(**followed);
            }
            bool back = false;
            for (const auto& t : layout_.trees)
                back = back || (!wc.empty() && (submodule ? path_within(wc, t) : wc == t));
            if (!back) return refuse_folder(c);
            return accept(c);
        }
        // A folder made by `--separate-git-dir`: git writes no pointer back, so it is told apart
        // by what it is not: another work tree's ".git", a bare repository's folder.
        if (name_of(c) == ".git" || !is_file(c + "/HEAD") || !is_folder(c + "/objects") || !is_folder(c + "/refs"))
            return refuse_folder(c);
        auto bare = config_value(c + "/config", "core.bare");
        if (!bare) return std::move(bare).take_error();
        if (*bare && config_bool(std::optional<std::optional<std::string>>(**bare), false)) return refuse_folder(c);
        return accept(c);
    }

    Status accept(const std::string& c, const std::string& common = {}) {
        add(layout_.git_folders, c);
        if (!common.empty()) add(layout_.git_folders, common);
        return ok_status();
    }

    // A link in a git folder leads git wherever it points: packed-refs or shallow to a file whose
    // lines git quotes in its errors, objects or refs into another repository, which a commit
    // would then write. Each must lead inside what was accepted. The fan-out folders of loose
    // objects (git's and git-lfs's), which can hold millions of files, are not entered (a link in
    // their place is judged), nor are the hooks, which only the user's own actions run, as git
    // in a terminal runs them.
    Status links_in(const std::string& folder, bool objects) {
        for (const auto& g : layout_.git_folders)
            if (g != folder && path_within(folder, g)) return ok_status();  // walked with g
        auto held = open_folder_nofollow(folder);
        if (!held) return ok_status();
        return links_below(held->get(), folder, objects, 0);
    }

    Status links_below(int dir, const std::string& path, bool objects, int depth) {
        Fd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listed) return ok_status();
        DIR* d = ::fdopendir(listed.get());
        if (!d) return ok_status();
        listed.release();
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{d};
        std::vector<std::string> folders;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (depth == 0 && !objects && name == "hooks") continue;
            if (type == DT_LNK) {
                if (Status s = link_leads_inside(path + "/" + name); !s) return s;
                continue;
            }
            if (type != DT_DIR) continue;
            if (objects && name.size() == 2 && std::isxdigit(static_cast<unsigned char>(name[0])) &&
                std::isxdigit(static_cast<unsigned char>(name[1])))
                continue;
            folders.push_back(name);
        }
        if (depth >= kWalkDepth) return ok_status();
        for (const auto& name : folders) {
            Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) continue;
            if (Status s = links_below(sub.get(), path + "/" + name, name == "objects", depth + 1); !s) return s;
        }
        return ok_status();
    }

    Status link_leads_inside(const std::string& link) const {
        // One that leads nowhere yet is judged by where it would: git writes through it.
        NamedPath to = resolve_named(link);
        if (to.through_proc) return through_proc(link, link);
        const std::string& target = to.path;
        if (layout_.holds(target)) return ok_status();
        for (const auto& o : layout_.objects)
            if (path_within(target, o)) return ok_status();
        return err("The repository's " + link + " is a link to " + target + ", which lies outside the project folder " +
                   project());
    }

    Status alternates_of(const std::string& objects, int depth) {
        if (depth > kAlternateDepth) return ok_status();
        auto text = read_layout_file(objects + "/info/alternates");
        if (!text) return std::move(text).take_error();
        if (!*text) return ok_status();
        for (const auto& a : alternate_folders(**text, objects)) {
            auto followed = follow(objects + "/info/alternates", a);
            if (!followed) return std::move(followed).take_error();
            if (!*followed) continue;  // git skips a store that is not there
            const std::string c = std::move(**followed);
            // Only an object store's shape: a folder named so that holds what one holds, and
            // none that holds the project or the home.
            bool shaped = name_of(c) == "objects" && (is_folder(c + "/pack") || is_folder(c + "/info"));
            if (!shaped || holds_project_or_home(c))
                return err("The repository's alternates name " + c + ", which is not an object store git may read");
            if (std::find(layout_.objects.begin(), layout_.objects.end(), c) != layout_.objects.end()) continue;
            layout_.objects.push_back(c);
            if (Status s = alternates_of(c, depth + 1); !s) return s;
        }
        return ok_status();
    }

    std::string own_;
    std::string home_;
    RepoLayout layout_;
};

}  // namespace

NamedPath resolve_named(const std::string& absolute) {
    NamedPath out;
    // The components still to walk, the next one last.
    std::vector<std::string> todo;
    auto push = [&](std::string_view path) {
        std::vector<std::string> parts;
        for (size_t at = 0; at <= path.size();) {
            size_t slash = std::min(path.find('/', at), path.size());
            if (slash > at) parts.emplace_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    auto in_proc = [](const std::string& p) { return p == "/proc" || p.starts_with("/proc/"); };
    // What remains, added as written to where the walk stopped.
    auto rest_added = [&](std::string at) {
        fs::path p(at);
        while (!todo.empty()) {
            p /= todo.back();
            todo.pop_back();
        }
        return p.lexically_normal().string();
    };
    push(absolute);
    std::string at = "/";
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            at = parent_of(at);
            continue;
        }
        std::string next = at == "/" ? "/" + part : at + "/" + part;
        if (in_proc(next)) {
            out.through_proc = true;
            out.path = std::move(next);
            return out;
        }
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            out.path = rest_added(std::move(next));
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
            ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size() || ++links > kLinkFollows) {
                out.path = rest_added(std::move(next));
                return out;
            }
            target.resize(static_cast<size_t>(n));
            if (target.front() == '/') at = "/";
            push(target);
            continue;
        }
        if (!todo.empty() && !S_ISDIR(st.st_mode)) {
            out.path = rest_added(std::move(next));
            return out;
        }
        at = std::move(next);
    }
    out.found = true;
    out.path = std::move(at);
    return out;
}

bool path_within(const std::string& inner, const std::string& outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && (outer == "/" || inner[outer.size()] == '/'));
}

bool RepoLayout::holds(const std::string& c) const {
    for (const auto& t : trees)
        if (path_within(c, t)) return true;
    for (const auto& g : git_folders)
        if (path_within(c, g)) return true;
    return false;
}

Result<RepoLayout> repository_layout(const std::vector<std::string>& starts, const std::vector<std::string>& named,
                                     const std::vector<std::string>& submodules, const std::string& own) {
    Builder b(own.empty() ? std::string() : canonical_or_empty(own));
    for (const auto& s : starts)
        if (Status st = b.start(s); !st) return std::move(st).take_error();
    for (const auto& n : named)
        if (Status st = b.named(n); !st) return std::move(st).take_error();
    for (const auto& s : submodules)
        if (Status st = b.submodule(s); !st) return std::move(st).take_error();
    return b.finish();
}

}  // namespace marnel::git
