#include "commands/git/worktrees.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "commands/git/rules.hpp"
#include "commands/git/runner.hpp"
#include "commands/git/worktree_steps.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/path_normal.hpp"
#include "support/step_points.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace fs = std::filesystem;

namespace {

// The repository's own worktree entry that the ".git" file of the held worktree folder `folder`
// (at `worktree`) names: an entry under the repository's "worktrees" folder. None for anything
// else an entry names (hand-made entries can name any folder).
std::optional<fs::path> own_entry(const std::string& project, const fs::path& worktree, int folder) {
    auto common = common_dir_of(project);
    if (!common) return std::nullopt;
    return entry_named_by(*common, worktree, folder);
}

// A folder is deleted only when it is this repository's own worktree.
bool is_own_worktree_folder(const std::string& project, const fs::path& worktree, int folder) {
    return own_entry(project, worktree, folder).has_value();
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

// A folder held open, and where it lies as it was entered: a path with every link above the
// folder it was entered from resolved, and the steps below as they were taken. (What the system
// names the held folder now may be elsewhere: a folder on the way may have been swapped since.)
struct HeldFolder {
    Fd folder;
    fs::path path;
};

Result<std::optional<HeldFolder>> enter_below(Fd base, const fs::path& base_path, const std::vector<std::string>& steps,
                                              bool make) {
    fs::path path = base_path;
    for (const auto& step : steps) path /= step;
    auto entered = enter_folders(std::move(base), steps, make);
    if (!entered) return std::move(entered).take_error();
    if (!*entered) return std::optional<HeldFolder>();
    return std::optional<HeldFolder>(HeldFolder{std::move(**entered), path});
}

// The folder that holds `folder` (an absolute path), held open. It is entered from the project
// folder, opened as the user named it, when the worktree lies in it. Elsewhere it is entered from
// the nearest folder above it that lies above the project as the user named it, or is the user's
// home folder or above it: such a folder is the user's own layout (a link the user keeps, like
// ~/work leading to ~/data/work), resolved once as the project's own path is, and from "/" when
// there is none nearer. Below that, a folder swapped for a link fails the walk instead of leading
// it elsewhere. None when nothing is there; with `make`, the missing folders are made.
Result<std::optional<HeldFolder>> hold_parent(const std::string& project, const fs::path& folder, bool make = false) {
    const fs::path parent = folder.parent_path();
    std::error_code ec;
    const fs::path as_named = marnel::lexically_normal(fs::absolute(project, ec));
    if (auto root = open_folder(project)) {
        const fs::path resolved = held_path(root->get());
        for (const fs::path& base : {resolved, ec ? fs::path() : as_named}) {
            if (base.empty() || resolved.empty()) continue;
            if (auto steps = steps_from(base, parent))
                return enter_below(std::move(root).value(), resolved, *steps, make);
        }
    }
    std::vector<fs::path> above;
    if (!ec)
        for (fs::path p = as_named; p.has_relative_path();) above.push_back(p = p.parent_path());
    if (auto home = user_home_dir()) {
        above.push_back(marnel::lexically_normal(*home));
        for (fs::path p = above.back(); p.has_relative_path();) above.push_back(p = p.parent_path());
    }
    fs::path base("/");
    for (const auto& a : above) {
        auto steps = steps_from(a, parent);
        if (steps && steps_from(base, a)) base = a;
    }
    auto top = open_folder(base);
    if (!top) return std::move(top).take_error();
    const fs::path resolved = held_path(top->get());
    if (resolved.empty()) return err(os_error_text(ENOENT));
    return enter_below(std::move(top).value(), resolved, *steps_from(base, parent), make);
}

// The worktree's folder as git lists it, absolute, without a trailing separator.
fs::path listed_place(const std::string& project, const std::string& listed) {
    fs::path p(listed);
    std::error_code ec;
    if (p.is_relative()) p = fs::absolute(project, ec) / p;
    p = marnel::lexically_normal(p);
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

constexpr const char* kCreateFailed = "Failed to create worktree directory: ";
constexpr const char* kRecordFailed = "Failed to record the worktree's place: ";

// Where git puts the new worktree `worktree_path` of `project` (a relative path is taken from the
// project folder, as git takes it): an absolute path with no link in it, the project folder's
// own links resolved, "." and ".." taken as written, without a trailing separator.
Result<fs::path> new_worktree_place(const std::string& project, const std::string& worktree_path) {
    auto root = open_folder(project);
    if (!root) return std::move(root).take_error();
    const fs::path base = held_path(root->get());
    if (base.empty()) return err(os_error_text(ENOENT));
    fs::path p(worktree_path);
    std::error_code ec;
    const fs::path as_named = marnel::lexically_normal(fs::absolute(project, ec));
    if (p.is_relative()) {
        p = base / p;
    } else if (auto steps = ec ? std::nullopt : steps_from(as_named, marnel::lexically_normal(p))) {
        p = base;
        for (const auto& step : *steps) p /= step;
    }
    p = marnel::lexically_normal(p);
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// The separators that end `path` as far as git keeps them in the name of the branch it makes
// after the folder: after a folder name that follows a separator, all of them, else none.
std::string trailing_separators(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const size_t before = slash == std::string::npos || slash >= end ? 0 : slash + 1;
    return std::string(std::min(path.size() - end, before), '/');
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Removes git's entry for a worktree that is not kept, as git removes it when it fails to make one.
void drop_entry(const fs::path& entry) {
    auto entries = open_folder(entry.parent_path());
    if (entries) (void)remove_tree_at(entries->get(), entry.filename().string());
}

// A stage folder of the app's own in the held folder `at`, removed with what is in it when this
// goes.
struct Stage {
    Stage(int folder, std::string stage) : at(folder), name(std::move(stage)) {}
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    // Memory that runs out on the way leaves the stage folder, as a kill would: nothing may leave
    // a destructor.
    ~Stage() {
        try {
            (void)remove_tree_at(at, name);
        } catch (...) {
        }
    }
    int at;
    std::string name;
};

// Removes the worktree folder `folder` (the entry `name` of the held folder `at`, which lies at
// `at_path`): it leaves its place in one step, into a stage folder beside it (`staged`, which the
// caller keeps until the rest of the deletion is done), and is removed from there. The change is
// recorded in `steps` from before that step, with the branch to delete and its `commit`, so that
// a deletion cut short by a kill is completed by the next call once the worktree has left its
// place, and undone before. A worktree that cannot leave its place so (a mount point) is removed
// where it is.
Status remove_worktree_folder(const std::string& project, int at, const fs::path& at_path, const std::string& name,
                              int folder, const std::optional<std::string>& branch,
                              const std::optional<std::string>& commit, std::optional<WorktreeSteps>& steps,
                              std::optional<Stage>& staged) {
    auto common = common_dir_of(project);
    if (!common) return err(os_error_text(ENOENT));
    auto begun = WorktreeSteps::begin(*common, WorktreeSteps::Kind::remove, at_path, name, branch, commit);
    if (!begun) return std::move(begun).take_error();
    steps.emplace(std::move(*begun));
    steps::reached("worktree-delete: recorded, no stage yet");
    auto stage = make_private_folder(at, steps->stage());
    if (!stage) return std::move(stage).take_error();
    staged.emplace(at, stage->first);
    auto hidden = make_private_folder(stage->second.get());
    if (!hidden) return std::move(hidden).take_error();
    steps::reached("worktree-delete: stage made, worktree in its place");
    const int in = hidden->second.get();
    if (::renameat(at, name.c_str(), in, name.c_str()) != 0) {
        if (errno != EXDEV && errno != EBUSY) return err(os_error_text(errno));
        return remove_held_folder_at(at, name, folder);
    }
    steps::reached("worktree-delete: worktree moved into its stage, not marked yet");
    Fd mark = create_file_in(stage->second.get(), kMovedMark, 0600);
    steps::reached("worktree-delete: moved and marked, not removed yet");
    Status gone = remove_held_folder_at(in, name, folder);
    // What could not be removed goes back to its place, as a removal in place would leave it; the
    // mark goes first, so a deletion cut short on the way is never finished with its worktree
    // (and branch) back in place.
    if (!gone) {
        ::unlinkat(stage->second.get(), kMovedMark, 0);
        (void)::renameat(in, name.c_str(), at, name.c_str());
    }
    steps::reached("worktree-delete: removed, entry not pruned yet");
    return gone;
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

namespace {

// git's listing without the worktrees still being made or deleted by a call under way.
Result<std::vector<GitWorktree>> list_worktrees(const std::string& project) {
    auto out = GitReader(project).output({"worktree", "list", "--porcelain", "-z"}, "worktree list");
    if (!out) return std::move(out).take_error();
    auto all = parse_git_worktrees(utf::lossy_utf8(*out));
    std::vector<GitWorktree> shown;
    for (auto& w : all)
        if (w.isMain || !in_worktree_stage(w.path)) shown.push_back(std::move(w));
    return shown;
}

}  // namespace

Result<std::vector<GitWorktree>> get_git_worktrees(const std::string& project) {
    if (!is_git_repository(project)) return err(kNotARepository);
    return list_worktrees(project);
}

Status create_git_worktree(const std::string& project, const std::string& worktree_path,
                           const std::optional<std::string>& branch) {
    GitCallAccess acts(GitAccess::act);
    if (!is_git_repository(project)) return err(kNotARepository);
    if (worktree_path.find('\0') != std::string::npos)
        return err(std::string("Failed to run git worktree add: ") + platform::kNulInCommand);
    settle_worktree_steps(project);
    auto wanted = new_worktree_place(project, worktree_path);
    if (!wanted) return err(kCreateFailed + wanted.error());
    const std::string name = wanted->filename().string();
    const std::string taken = "git worktree add failed: fatal: '" + worktree_path + "' already exists\n";
    if (name.empty()) return err(taken);
    auto parent = hold_parent(project, *wanted, true);
    if (!parent) return err(kCreateFailed + parent.error());
    const int at = (*parent)->folder.get();
    // Where the worktree lies, as git records a worktree's place: the links above it resolved.
    const fs::path place = (*parent)->path / name;

    // git's own refusals of the place, which it makes before it writes anything there.
    auto free = free_for_worktree(at, name);
    if (!free) return err(kCreateFailed + free.error());
    if (!*free) return err(taken);
    auto listed = list_worktrees(project);
    if (!listed) return std::move(listed).take_error();
    for (const auto& w : *listed) {
        if (w.isMain || canonical_form(listed_place(project, w.path)) != place) continue;
        return err("git worktree add failed: fatal: '" + worktree_path +
                   (w.isLocked ? "' is a missing but locked worktree;\nuse 'add -f -f' to override, or 'unlock' "
                                 "and 'prune' or 'remove' to clear\n"
                               : "' is a missing but already registered worktree;\nuse 'add -f' to override, or "
                                 "'prune' or 'remove' to clear\n"));
    }
    auto common = common_dir_of(project);
    if (!common) return err(kRecordFailed + os_error_text(ENOENT));

    // git enters a new worktree by a path, its links resolved, more than once while it makes it,
    // so a folder on the way swapped for a link would lead it elsewhere. It makes the worktree in
    // a folder of the app's own instead, beside the place and held: <stage>/<hidden>/<name>. A
    // path that a swapped link leads elsewhere finds no <stage>/<hidden> there (<hidden> cannot
    // be seen by others, as <stage> is only its owner's), so git fails and writes nothing. The
    // made worktree is then moved into place through the held folder, which replaces nothing but
    // an empty folder, and git's record of its place is set to the place. The change is recorded
    // before its first step, so that the next call finishes or undoes it should this process be
    // killed on the way.
    auto steps = WorktreeSteps::begin(*common, WorktreeSteps::Kind::create, (*parent)->path, name, branch);
    if (!steps) return err(kCreateFailed + steps.error());
    steps::reached("worktree: recorded, no stage yet");
    auto stage = make_private_folder(at, steps->stage());
    if (!stage) return err(kCreateFailed + stage.error());
    Stage tidy(at, stage->first);
    steps::reached("worktree: stage made, no hidden folder yet");
    auto hidden = make_private_folder(stage->second.get());
    if (!hidden) return err(kCreateFailed + hidden.error());
    const int in = hidden->second.get();
    // Locked while git, which shares the descriptor, runs in it: a git left running by a killed
    // call keeps its worktree from being settled under it.
    ::flock(in, LOCK_EX | LOCK_NB);
    steps::reached("worktree: hidden folder made and locked, git not run yet");

    // The path git is handed starts at the hidden folder, which the git child and those it starts
    // hold as their descriptor 3. After "--" neither it nor the branch can be read as an option.
    const std::string handed = "/proc/self/fd/3/" + name + trailing_separators(worktree_path);
    std::vector<std::string> args = {"worktree", "add", "--", handed};
    if (branch) args.push_back(*branch);
    platform::RunOptions opts;
    opts.pass_fd = in;
    auto added = run_git_with(project, {}, args, std::move(opts));
    if (!added) return err("Failed to run git worktree add: " + added.error());
    // git keeps a worktree it made when a step after the checkout fails (the post-checkout hook),
    // or when it is killed on the way, and exits non-zero: it goes into place all the same, as
    // git's own would be there, and the call answers git's failure. A worktree git removed itself
    // leaves nothing to move.
    std::optional<std::string> failed;
    if (added->exit_code != 0)
        failed = "git worktree add failed: " + replace_all(utf::lossy_utf8(added->err), handed, worktree_path);
    steps::reached("worktree: checked out in its stage, not moved yet");

    Fd made = enter_folder(in, name, Hold::Listing);
    if (!made) return err(failed ? *failed : kCreateFailed + os_error_text(errno));
    auto entry = entry_named_by(*common, held_path(made.get()), made.get());
    if (!entry) return err(failed ? *failed : kRecordFailed + os_error_text(ENOENT));
    if (::renameat(in, name.c_str(), at, name.c_str()) != 0) {
        const int e = errno;
        drop_entry(*entry);
        if (failed) return err(*failed);
        if (e == EEXIST || e == ENOTEMPTY || e == ENOTDIR) return err(taken);
        return err(kCreateFailed + os_error_text(e));
    }
    steps::reached("worktree: moved into place, place not recorded yet");
    // The worktree's ".git" names the entry, which does not move; the entry's "gitdir" is all
    // that names the place.
    Status recorded = write_file_atomic(*entry / "gitdir", place.string() + "/.git\n");
    if (!recorded) {
        (void)remove_held_folder_at(at, name, made.get());
        drop_entry(*entry);
        return err(kRecordFailed + recorded.error());
    }
    steps::reached("worktree: place recorded, stage and record not removed yet");
    if (failed) return err(*failed);
    return ok_status();
}

Status delete_git_worktree(const std::string& project, const std::string& worktree_path,
                           const std::optional<std::string>& branch) {
    GitCallAccess acts(GitAccess::act);
    if (!is_git_repository(project)) return err(kNotARepository);
    settle_worktree_steps(project);
    auto listed = list_worktrees(project);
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

    // The branch is deleted only while it is where it was before the first step: one made again,
    // or moved on, since is the user's new work. Recorded with the change, so that a deletion
    // cut short is finished on the same terms.
    std::optional<std::string> commit;
    const bool deletes_branch = branch && !branch->empty();
    if (deletes_branch) {
        auto at = branch_commit(project, *branch);
        if (at) commit = *at;
    }

    // git is handed no path to delete, as it would follow a link swapped in on the way: the
    // folder is checked and removed here, through the folders held on the way to it, and git
    // then prunes its own record of it.
    auto parent = hold_parent(project, place);
    if (!parent) return err("Failed to remove worktree directory: " + parent.error());
    std::optional<WorktreeSteps> steps;
    std::optional<Stage> staged;
    if (*parent) {
        const int at = (*parent)->folder.get();
        Fd folder = enter_folder(at, name, Hold::Listing);
        if (folder) {
            if (!is_own_worktree_folder(project, place, folder.get())) return err(not_linked);
            auto gone =
                remove_worktree_folder(project, at, (*parent)->path, name, folder.get(), branch, commit, steps, staged);
            if (!gone) return err("Failed to remove worktree directory: " + gone.error());
        } else if (errno == ELOOP || errno == ENOTDIR) {
            return err(not_linked);  // a link or a file in its place
        } else if (errno != ENOENT) {
            return err("Failed to remove worktree directory: " + os_error_text(errno));
        }
    }
    auto pruned = run_git(project, {"worktree", "prune"});
    if (!pruned) log_line("git worktree prune failed: " + pruned.error());
    steps::reached("worktree-delete: entry pruned, branch not deleted yet");
    if (deletes_branch) {
        // git's own deletion, with its answers; a branch gone meanwhile gets git's "not found".
        auto now = branch_commit(project, *branch);
        if (now && *now && *now != commit)
            return err("Branch moved since the worktree's deletion began, so it was kept: " + *branch);
        auto deleted = git_output(project, {"branch", "-D", "--", *branch}, "branch -D");
        if (!deleted) return std::move(deleted).take_error();
    }
    steps::reached("worktree-delete: branch deleted, stage and record not removed yet");
    return ok_status();
}

}  // namespace marnel::git
