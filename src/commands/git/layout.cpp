#include "commands/git/layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "commands/git/git_install.hpp"
#include "commands/git/private_dir.hpp"
#include "support/fd.hpp"
#include "support/home_folders.hpp"
#include "support/os_error.hpp"

namespace marnel::git {

namespace fs = std::filesystem;

namespace {

// The largest `.git` file, `commondir`, `gitdir` or alternates file read; git's own are a line or
// a few.
constexpr size_t kSmallFile = 64 * 1024;
// git follows alternates of alternates this deep.
constexpr int kAlternateDepth = 5;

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
    std::string out(kSmallFile, '\0');
    size_t have = 0;
    while (have < out.size()) {
        ssize_t n = ::read(f.get(), out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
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
        if (S_ISLNK(st.st_mode)) {
            if (::stat(path.c_str(), &st) != 0) return ok_status();
            if (S_ISREG(st.st_mode)) return dot_git_file(path, holder);
        }
        if (!S_ISDIR(st.st_mode)) return err("The repository's " + path + " is not a regular file or folder");
        const std::string c = canonical_or_empty(path);
        if (c.empty()) return ok_status();
        return git_folder(c, canonical_or_empty(holder) + "/.git", false);
    }

    Status dot_git_file(const std::string& path, const std::string& folder, bool submodule = false) {
        auto text = read_layout_file(path);
        if (!text) return std::move(text).take_error();
        if (!*text) return ok_status();
        auto dir = linked_git_dir(**text, folder);
        if (!dir) return ok_status();  // git refuses such a file itself
        const std::string c = canonical_or_empty(*dir);
        if (c.empty()) return ok_status();
        const std::string pointer = canonical_or_empty(parent_of(path)) + "/" + name_of(path);
        return git_folder(c, pointer, submodule);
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
            auto named = linked_git_dir(**common_text, c, true);
            const std::string common = named ? canonical_or_empty(*named) : std::string();
            if (common.empty()) return ok_status();  // git refuses such a folder itself
            if (layout_.holds(c) && layout_.holds(common)) return accept(c, common);
            // A linked worktree's own folder lies in its repository's "worktrees", and its
            // "gitdir" names the worktree's ".git" back.
            auto back = read_layout_file(c + "/gitdir");
            if (!back) return std::move(back).take_error();
            bool linked = *back && parent_of(c) == common + "/worktrees" && !pointer.empty();
            if (linked) {
                auto b = linked_git_dir(**back, c, true);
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
            const std::string wc = w.empty() ? std::string() : canonical_or_empty(w.front() == '/' ? w : c + "/" + w);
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

    Status alternates_of(const std::string& objects, int depth) {
        if (depth > kAlternateDepth) return ok_status();
        auto text = read_layout_file(objects + "/info/alternates");
        if (!text) return std::move(text).take_error();
        if (!*text) return ok_status();
        for (const auto& a : alternate_folders(**text, objects)) {
            const std::string c = canonical_or_empty(a);
            if (c.empty()) continue;  // git skips a store that is not there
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
