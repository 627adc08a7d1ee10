// The steps of making and deleting a worktree, each change recorded from before its first step to
// after its last in the app's own data folder, where no repository can plant or change a record
// (~/.marnel/worktree-steps/, a folder for each repository by its common git folder's device and
// inode), so that one cut short by a kill is finished or undone by the next worktree change the
// user makes on the repository; and the folder helpers those steps share.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace marnel::git {

// A change under way, with its stage folder's name: the record is locked for as long as the
// change's owner lives (the lock goes when the process ends, however it ends) and removed when
// the handle goes.
class WorktreeSteps {
public:
    enum class Kind { create, remove };
    // Records a change of the worktree `name` in the folder at `parent` (a path without links)
    // of the repository whose common git folder is `common`; a deletion also records the branch
    // it deletes with the commit the branch was at before the change began (none: no such
    // branch), so that no branch made or moved since is deleted in its stead.
    static Result<WorktreeSteps> begin(const std::filesystem::path& common, Kind kind,
                                       const std::filesystem::path& parent, const std::string& name,
                                       const std::optional<std::string>& branch = std::nullopt,
                                       const std::optional<std::string>& commit = std::nullopt);
    WorktreeSteps(WorktreeSteps&&) noexcept = default;
    WorktreeSteps& operator=(WorktreeSteps&&) noexcept = default;
    ~WorktreeSteps();

    // The stage folder's name, to be made in `parent` (make_private_folder_named).
    const std::string& stage() const { return stage_; }

private:
    WorktreeSteps(Fd journal, Fd record, std::string stage)
        : journal_(std::move(journal)), record_(std::move(record)), stage_(std::move(stage)) {}
    Fd journal_;
    Fd record_;
    std::string stage_;
};

// Left in a deletion's stage folder once the worktree has been moved into it: from there on the
// deletion is finished, never undone.
inline constexpr const char* kMovedMark = "moved";

// Finishes or undoes every change of the repository's worktrees whose owner is gone: a worktree
// made in its stage folder is moved into place and its place recorded when it is whole and the
// place free (or removed with its entry when not), one already moved gets its place recorded, a
// deletion under way is completed (its folder removed, the entry pruned, the branch deleted
// while it is still at the commit recorded for it). A deletion found to be finished is recorded
// so before its first step, so a settling killed on the way is finished by the next one.
// Changes whose owner, or whose git, still runs are left to them. Quiet: what cannot be settled
// now is tried again at the next call. Only a worktree change the user makes settles: it runs
// git's prune, deletes a branch and so runs the repository's hooks.
void settle_worktree_steps(const std::string& project);

// The commit the branch `branch` (refs/heads/<branch>) points at; none when there is no such
// branch or git cannot tell.
Result<std::optional<std::string>> branch_commit(const std::string& project, const std::string& branch);

// Whether `path` (as git lists a worktree) lies in a stage folder: a change under way.
bool in_worktree_stage(const std::string& path);

// The repository's common git folder, absolute; none when git cannot say.
std::optional<std::filesystem::path> common_dir_of(const std::string& project);

// The worktree entry that the ".git" file of the held folder `folder` (at `worktree`) names,
// when it is one under the common folder's "worktrees" folder; none otherwise.
std::optional<std::filesystem::path> entry_named_by(const std::filesystem::path& common,
                                                    const std::filesystem::path& worktree, int folder);

// Whether git would make a new worktree at the entry `name` of the held folder `parent`: nothing
// is there, or an empty folder. A link is not followed: it counts as taken.
Result<bool> free_for_worktree(int parent, const std::string& name);

// A folder of the app's own named `name` in the held folder `in` (mode 0700, this user's),
// held; or, with `name` empty, one named with random letters. Its name and the folder.
Result<std::pair<std::string, Fd>> make_private_folder(int in, const std::string& name = {});

std::filesystem::path canonical_form(const std::filesystem::path& p);

}  // namespace marnel::git
