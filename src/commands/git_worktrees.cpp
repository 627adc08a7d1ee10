/*
 * Lists, adds and removes the linked worktrees of a project by running git and reading what it
 * prints. The three commands share no state: each first checks that the project is a repository,
 * then asks git afresh. Deletion builds on the listing: the caller's path must match a listed
 * entry that is neither main nor locked, and from then on the path git reported is used instead of
 * the caller's.
 */
#include "commands/git_worktrees.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "commands/git_runner.hpp"
#include "platform/remove_tree.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

// Resolves symbolic links in the part of the path that exists, so two spellings of one folder
// compare equal even when the folder itself is already gone. On an error the comparison falls back
// to the purely textual form.
fs::path canonical_form(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// lstat looks at the name itself, so a symbolic link whose target is missing still counts as
// present.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::vector<GitWorktree> parse_git_worktrees(std::string_view text) {
    std::vector<GitWorktree> out;
    GitWorktree cur;
    bool main = true;
    // Stores the entry read so far. An empty path means that none was begun, as at the first
    // "worktree " field or with empty output. The first entry stored becomes the main one, because
    // git lists the main worktree first.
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
            // Only the 11-character prefix goes: "refs/heads/feature/x" becomes "feature/x".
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
    // No further "worktree " field follows the last entry, so it has to be stored here.
    flush();
    return out;
}

Result<std::vector<GitWorktree>> get_git_worktrees(const std::string& project) {
    if (!is_git_repository(project)) return err(kNotARepository);
    auto out = git_output(project, {"worktree", "list", "--porcelain", "-z"}, "worktree list");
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
    // A relative path is taken from the project folder, not from the process's current folder.
    if (wanted.is_relative()) wanted = fs::path(project) / wanted;
    wanted = canonical_form(wanted);
    const GitWorktree* target = nullptr;
    for (const auto& w : *listed) {
        if (canonical_form(w.path) != wanted) continue;
        if (w.isMain) return err("Refusing to delete the main worktree: " + worktree_path);
        target = &w;
        break;
    }
    if (target == nullptr) return err("Not a linked worktree of this repository: " + worktree_path);
    // git refuses to remove a locked worktree and keeps its entry through a prune; deleting the
    // folder anyway would leave an entry that can never be deleted from here.
    if (target->isLocked) return err("Worktree is locked; unlock it first: " + worktree_path);
    const std::string path = target->path;

    auto removed = run_git(project, {"worktree", "remove", "--force", "--", path});
    if (!removed) return err("Failed to run git worktree remove: " + removed.error());
    // A refusal by git is only logged; the steps below still remove the folder and its entry.
    if (removed->exit_code != 0) {
        log_line("git worktree remove failed: " +
                 escape_for_log(std::string(utf::trim_white_space(utf::lossy_utf8(removed->err)))));
    }
    if (exists_no_follow(path)) {
        const fs::path p(path);
        // The folder is named by its parent and its last part: "/w/feature" gives "/w" and
        // "feature".
        Status gone = platform::remove_tree_nofollow(p.parent_path().empty() ? fs::path(".") : p.parent_path(),
                                                     p.filename().string());
        if (!gone) return err("Failed to remove worktree directory: " + gone.error());
    }
    // This must come after the folder is gone, because prune drops only entries whose folder is
    // missing.
    auto pruned = run_git(project, {"worktree", "prune"});
    if (!pruned) log_line("git worktree prune failed: " + pruned.error());
    // The branch comes last, since git refuses to delete one that is checked out in a worktree. An
    // error here is returned although the worktree has already been removed.
    if (branch && !branch->empty()) {
        auto deleted = git_output(project, {"branch", "-D", "--", *branch}, "branch -D");
        if (!deleted) return std::move(deleted).take_error();
    }
    return ok_status();
}

}  // namespace marnel::git
