#include "commands/git/git.hpp"

namespace marnel::git {

namespace {

namespace arg = commands::arg;

// The change set's JSON is written as the diff is read, never held as a tree of every line.
commands::TextOf<GitDiff> diff_text(const std::string& project) { return {get_git_diff_text(project)}; }

// The status of a large work tree and a history page above a merge of many parents are written
// straight from the records: a tree of every value first would cost more than reading them.
commands::Written<GitStatus> status_written(const std::string& project) { return {get_git_status(project)}; }
commands::Written<std::vector<GitCommit>> commits_written(const std::string& project, uint32_t limit, bool all) {
    return {get_git_commits(project, limit, all)};
}

const commands::CommandEntry kCommands[] = {
    commands::bind<&status_written>("get_git_status", arg::path("projectPath")).remote(),
    commands::bind<&get_git_branches>("get_git_branches", arg::path("projectPath")).remote(),
    commands::bind<&commits_written>("get_git_commits", arg::path("projectPath"),
                                     arg::remote_default(arg::required<uint32_t>("limit", commands::Shape::U32), "20"),
                                     arg::remote_default(arg::flag("allBranches"), "false"))
        .remote(),
    commands::bind<&diff_text>("get_git_diff", arg::path("projectPath")).remote(),
    commands::bind<&get_git_worktrees>("get_git_worktrees", arg::path("projectPath")),
    commands::bind<&git_commit>("git_commit", arg::path("projectPath"), arg::program_text("message")).remote(),
    commands::bind<&git_push>("git_push", arg::path("projectPath")).remote(),
    commands::bind<&create_git_worktree>("create_git_worktree", arg::path("projectPath"), arg::path("worktreePath"),
                                         arg::opt_program_text("branch")),
    commands::bind<&delete_git_worktree>("delete_git_worktree", arg::path("projectPath"), arg::path("worktreePath"),
                                         arg::opt_program_text("branch")),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::git
