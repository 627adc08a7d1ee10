#include "commands/git/worktrees.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "commands/git/runner.hpp"
#include "platform/remove_tree.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

fs::path canonical_form(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// The folder in a worktree's ".git" file ("gitdir: <folder>"), relative to the worktree when
// git wrote it so; none when ".git" is anything but a small regular file of that form. The file
// is read in the held worktree folder `folder`, whose place is `worktree`.
std::optional<fs::path> gitdir_named_by(const fs::path& worktree, int folder) {
    auto text = read_file_at(folder, ".git", 4096);
    if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
    std::string_view dir = std::string_view(*text).substr(8);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.remove_suffix(1);
    if (dir.empty() || dir.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path named(dir);
    return named.is_relative() ? worktree / named : named;
}

// A folder is deleted only when it is this repository's own worktree: its ".git" file names an
// entry under the repository's "worktrees" folder. Anything else an entry names (hand-made
// entries can name any folder) is left alone.
bool is_own_worktree_folder(const std::string& project, const fs::path& worktree, int folder) {
    auto named = gitdir_named_by(worktree, folder);
    if (!named) return false;
    auto common = GitReader(project).run({"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common || common->exit_code != 0) return false;
    std::string_view dir = utf::trim_white_space(common->out);
    if (dir.empty()) return false;
    const fs::path entry = canonical_form(*named);
    return !entry.filename().empty() && entry.parent_path() == canonical_form(fs::path(dir) / "worktrees");
}

// The steps from `base` down to `path` when `path` is `base` or lies below it, as written.
std::optional<std::vector<std::string>> steps_from(const fs::path& base, const fs::path& path) {
    auto steps = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p.relative_path())
            if (!part.empty() && part != ".") out.push_back(part.string());
        return out;
    };
    const auto head = steps(base);
    auto all = steps(path);
    if (all.size() < head.size() || !std::equal(head.begin(), head.end(), all.begin())) return std::nullopt;
    all.erase(all.begin(), all.begin() + static_cast<long>(head.size()));
    return all;
}

// Enters each of `steps` from the held folder `from`, each by its name in the one before with
// links refused. None when one is missing or no folder: nothing can be at the path then. A
// link on the way fails the walk with the system's text for it.
Result<std::optional<Fd>> enter(Fd from, const std::vector<std::string>& steps) {
    for (const auto& step : steps) {
        Fd next(::openat(from.get(), step.c_str(), kFolderFlags));
        if (!next) {
            const int e = errno;
            struct stat st {};
            if (::fstatat(from.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return std::optional<Fd>{};
                return err(os_error_text(errno));
            }
            if (S_ISLNK(st.st_mode)) return err(os_error_text(ELOOP));
            if (!S_ISDIR(st.st_mode)) return std::optional<Fd>{};
            return err(os_error_text(e));
        }
        from = std::move(next);
    }
    return std::optional<Fd>{std::move(from)};
}

// The folder that holds `folder` (an absolute path as git lists it: git records a worktree's
// place with its links resolved), held open. It is entered from the project folder, opened as
// the user named it, when the worktree lies in it, and from "/" otherwise; below that, a folder
// swapped for a link fails the walk instead of leading it elsewhere. None when nothing is there.
Result<std::optional<Fd>> hold_parent(const std::string& project, const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    if (auto root = open_folder(project)) {
        std::error_code ec;
        const fs::path as_named = fs::absolute(project, ec).lexically_normal();
        for (const fs::path& base : {held_path(root->get()), ec ? fs::path() : as_named}) {
            if (base.empty()) continue;
            if (auto steps = steps_from(base, parent)) return enter(std::move(root).value(), *steps);
        }
    }
    Fd top(::open("/", kFolderFlags));
    if (!top) return err(os_error_text(errno));
    return enter(std::move(top), *steps_from("/", parent));
}

// The worktree's folder as git lists it, absolute, without a trailing separator.
fs::path listed_place(const std::string& project, const std::string& listed) {
    fs::path p(listed);
    std::error_code ec;
    if (p.is_relative()) p = fs::absolute(project, ec) / p;
    p = p.lexically_normal();
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace

std::vector<GitWorktree> parse_git_worktrees(std::string_view text) {
    std::vector<GitWorktree> out;
    GitWorktree cur;
    bool main = true;
    auto flush = [&] {
        if (cur.path.empty()) return;
        cur.isMain = main;
        main = false;
        out.push_back(std::move(cur));
    };
    // Each field ends with a NUL, so a line feed in a path stays part of it and can never start
    // an entry of its own.
    for (std::string_view line : split_fields(text, '\0')) {
        if (line.starts_with("worktree ")) {
            flush();
            cur = GitWorktree{};
            cur.path = std::string(line.substr(9));
        } else if (line.starts_with("HEAD ")) {
            cur.head = std::string(line.substr(5));
        } else if (line.starts_with("branch ")) {
            std::string_view b = line.substr(7);
            if (b.starts_with("refs/heads/")) b.remove_prefix(11);
            cur.branch = std::string(b);
        } else if (line == "locked" || line.starts_with("locked ")) {
            // git writes the lock's reason on the same line when there is one.
            cur.isLocked = true;
        } else if (line == "bare") {
            cur.isBare = true;
        } else if (line.starts_with("detached")) {
            cur.branch = "(detached)";
        }
    }
    flush();
    return out;
}

Result<std::vector<GitWorktree>> get_git_worktrees(const std::string& project) {
    if (!is_git_repository(project)) return err(kNotARepository);
    auto out = GitReader(project).output({"worktree", "list", "--porcelain", "-z"}, "worktree list");
    if (!out) return std::move(out).take_error();
    return parse_git_worktrees(utf::lossy_utf8(*out));
}

Status create_git_worktree(const std::string& project, const std::string& worktree_path,
                           const std::optional<std::string>& branch) {
    if (!is_git_repository(project)) return err(kNotARepository);
    // After "--" neither the path nor the branch can be read as an option.
    std::vector<std::string> args = {"worktree", "add", "--", worktree_path};
    if (branch) args.push_back(*branch);
    auto out = git_output(project, args, "worktree add");
    if (!out) return std::move(out).take_error();
    return ok_status();
}

Status delete_git_worktree(const std::string& project, const std::string& worktree_path,
                           const std::optional<std::string>& branch) {
    if (!is_git_repository(project)) return err(kNotARepository);
    auto listed = get_git_worktrees(project);
    if (!listed) return std::move(listed).take_error();
    fs::path wanted = fs::path(worktree_path);
    if (wanted.is_relative()) wanted = fs::path(project) / wanted;
    wanted = canonical_form(wanted);
    const std::string not_linked = "Not a linked worktree of this repository: " + worktree_path;
    const GitWorktree* target = nullptr;
    for (const auto& w : *listed) {
        if (canonical_form(w.path) != wanted) continue;
        if (w.isMain) return err("Refusing to delete the main worktree: " + worktree_path);
        target = &w;
        break;
    }
    if (target == nullptr) return err(not_linked);
    // git refuses to remove a locked worktree and keeps its entry through a prune; deleting the
    // folder anyway would leave an entry that can never be deleted from here.
    if (target->isLocked) return err("Worktree is locked; unlock it first: " + worktree_path);
    const fs::path place = listed_place(project, target->path);
    const std::string name = place.filename().string();
    if (name.empty() || name == "." || name == ".." || !place.is_absolute()) return err(not_linked);

    // git is handed no path to delete, as it would follow a link swapped in on the way: the
    // folder is checked and removed here, through the folders held on the way to it, and git
    // then prunes its own record of it.
    auto parent = hold_parent(project, place);
    if (!parent) return err("Failed to remove worktree directory: " + parent.error());
    if (*parent) {
        const int at = (*parent)->get();
        Fd folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder) {
            if (!is_own_worktree_folder(project, place, folder.get())) return err(not_linked);
            Status gone = platform::remove_held_folder_at(at, name, folder.get());
            if (!gone) return err("Failed to remove worktree directory: " + gone.error());
        } else if (errno == ELOOP || errno == ENOTDIR) {
            return err(not_linked);  // a link or a file in its place
        } else if (errno != ENOENT) {
            return err("Failed to remove worktree directory: " + os_error_text(errno));
        }
    }
    auto pruned = run_git(project, {"worktree", "prune"});
    if (!pruned) log_line("git worktree prune failed: " + pruned.error());
    if (branch && !branch->empty()) {
        auto deleted = git_output(project, {"branch", "-D", "--", *branch}, "branch -D");
        if (!deleted) return std::move(deleted).take_error();
    }
    return ok_status();
}

}  // namespace marnel::git
