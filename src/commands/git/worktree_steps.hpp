// The steps of making and deleting a worktree, each change recorded in the repository's git
// folder (marnel-worktree-steps/) from before its first step to after its last, so that one cut
// short by a kill is finished or undone by the next worktree call on the repository; and the
// folder helpers those steps share.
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
    // of the repository whose common git folder is `common`.
    static Result<WorktreeSteps> begin(const std::filesystem::path& common, Kind kind,
                                       const std::filesystem::path& parent, const std::string& name,
                                       const std::optional<std::string>& branch);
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

// Finishes or undoes every change of the repository's worktrees whose owner is gone: a worktree
// made in its stage folder is moved into place and its place recorded when it is whole and the
// place free (or removed with its entry when not), one already moved gets its place recorded, a
// deletion under way is completed (its folder removed, the entry pruned, the branch deleted).
// Changes whose owner, or whose git, still runs are left to them. Quiet: what cannot be settled
// now is tried again at the next call.
void settle_worktree_steps(const std::string& project);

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
