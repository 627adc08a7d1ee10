#include "commands/git/worktrees.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "commands/git/runner.hpp"
#include "platform/remove_tree.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace fs = std::filesystem;

namespace {

fs::path canonical_form(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The folder in a worktree's ".git" file ("gitdir: <folder>"), relative to the worktree when
// git wrote it so; none when ".git" is anything but a small regular file of that form.
std::optional<fs::path> gitdir_named_by(const fs::path& worktree) {
    const fs::path dot_git = worktree / ".git";
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto text = read_file(dot_git, 4096);
    if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
    std::string_view dir = std::string_view(*text).substr(8);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.remove_suffix(1);
    if (dir.empty() || dir.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path named(dir);
    return named.is_relative() ? worktree / named : named;
}

// A folder git refused to remove is deleted only when it is this repository's own worktree:
// its ".git" file names an entry under the repository's "worktrees" folder. Anything else an
// entry names (hand-made entries can name any folder) is left alone.
bool is_own_worktree_folder(const std::string& project, const fs::path& folder) {
    auto named = gitdir_named_by(folder);
    if (!named) return false;
    auto common = GitReader(project).run({"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common || common->exit_code != 0) return false;
    std::string_view dir = utf::trim_white_space(common->out);
    if (dir.empty()) return false;
    const fs::path entry = canonical_form(*named);
    return !entry.filename().empty() && entry.parent_path() == canonical_form(fs::path(dir) / "worktrees");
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
    const bool left = exists_no_follow(path);
    if (removed->exit_code != 0) {
        if (left && !is_own_worktree_folder(project, path))
            return err("git worktree remove failed: " + utf::lossy_utf8(removed->err));
        log_line("git worktree remove failed: " +
                 escape_for_log(std::string(utf::trim_white_space(utf::lossy_utf8(removed->err)))));
    }
    if (left) {
        const fs::path p(path);
        Status gone = platform::remove_tree_nofollow(p.parent_path().empty() ? fs::path(".") : p.parent_path(),
                                                     p.filename().string());
        if (!gone) return err("Failed to remove worktree directory: " + gone.error());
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
