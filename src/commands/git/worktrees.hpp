// Worktrees: the listing, adding one, and deleting a linked one (the folder, git's prune of its
// record, and the branch when asked), each change finished or undone by the next change the user
// makes when a kill cuts it short.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/record.hpp"

namespace marnel::git {

// A new worktree is checked out in a folder of the app's own beside its place, named
// ".marnel-worktree-" and 18 random hexadecimal digits, and moved into place from there; a
// deletion moves the worktree into such a folder before it removes it. What git lists of the
// project (status, the change set) takes such a folder for ignored, and a commit leaves it out,
// whether a call under way or a killed one left it.
inline constexpr const char* kWorktreeStagesIgnored =
    ".marnel-worktree-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]/";
inline constexpr const char* kWorktreeStagesPathspec =
    ":(top,exclude,glob)**/.marnel-worktree-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]/**";

struct GitWorktree {
    std::string path;
    std::string branch;
    std::string head;
    bool isBare = false;
    bool isLocked = false;
    bool isMain = false;

    static constexpr std::string_view record_name = "GitWorktree";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using W = GitWorktree;
        return std::make_tuple(rec::req("path", &W::path), rec::req("branch", &W::branch), rec::req("head", &W::head),
                               rec::req("isBare", &W::isBare), rec::req("isLocked", &W::isLocked),
                               rec::req("isMain", &W::isMain));
    }
};

// The entries of `git worktree list --porcelain -z` output (NUL after each field, a second one
// after each entry); only the first is the main one.
std::vector<GitWorktree> parse_git_worktrees(std::string_view text);

// git's listing, less the worktrees still being made or deleted. It changes nothing and runs
// nothing but git's listing: what a killed creation or deletion left is settled by the next one
// the user makes (settle_worktree_steps, worktree_steps.hpp), each of which settles first.
Result<std::vector<GitWorktree>> get_git_worktrees(const std::string& project);
// Makes the worktree git makes from the path (relative to the project) and the branch, with
// git's refusals of the place, but only at the place checked: the folders on the way are
// entered (or made) from the project folder, or for a place outside it from the nearest folder
// of the user's own above it (hold_parent in worktrees.cpp), with links refused, and git writes
// the checkout in a folder of the app's own there, which is then moved into place. A link on the
// way below that, or at the place, is refused. A worktree git keeps though it fails (its
// post-checkout hook failed, or it was killed) is put in place as git's own would be, and the
// call answers git's failure.
Status create_git_worktree(const std::string& project, const std::string& worktree_path,
                           const std::optional<std::string>& branch);
// Deletes only a path git lists as a linked, unlocked worktree of the project (resolved
// against the project and canonicalised); anything else is refused and nothing is touched.
// The folder at the place git lists is deleted only if its ".git" file names one of the
// repository's own worktree entries, and is reached through folders held as a creation holds
// them, so the folder checked is the folder deleted; a link on the way fails the deletion.
// Nothing there: only the prune is made. The branch is deleted by git's `branch -D` only while it
// is still at the commit it was at when the call began.
Status delete_git_worktree(const std::string& project, const std::string& worktree_path,
                           const std::optional<std::string>& branch);

}  // namespace marnel::git
