#include "commands/git/git.hpp"

namespace marnel::git {

namespace {

using commands::Answer;
using commands::CommandCtx;

// The status of a large work tree and a history page above a merge of many parents answer
// their JSON written straight from the records: a tree of every value first would cost more
// than reading them.
Answer cmd_get_git_status(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return commands::answer_written(c, get_git_status(project));
}

Answer cmd_get_git_branches(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return commands::answer(get_git_branches(project));
}

Answer cmd_get_git_commits(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto limit = c.value<uint32_t>("limit");
    auto all = c.value<bool>("allBranches");
    return commands::answer_written(c, get_git_commits(project, limit, all));
}

Answer cmd_get_git_diff(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return commands::answer_text(c, get_git_diff_text(project));
}

Answer cmd_get_git_worktrees(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return commands::answer(get_git_worktrees(project));
}

Answer cmd_git_commit(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto message = c.value<std::string>("message");
    return commands::answer(git_commit(project, message));
}

Answer cmd_git_push(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return commands::answer(git_push(project));
}

Answer cmd_create_git_worktree(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto path = c.value<std::string>("worktreePath");
    auto branch = c.maybe<std::string>("branch");
    return commands::answer(create_git_worktree(project, path, branch));
}

Answer cmd_delete_git_worktree(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto path = c.value<std::string>("worktreePath");
    auto branch = c.maybe<std::string>("branch");
    return commands::answer(delete_git_worktree(project, path, branch));
}

const commands::CommandEntry kCommands[] = {
    {"get_git_status", &cmd_get_git_status, {commands::arg::path("projectPath")}, "get_git_status"},
    {"get_git_branches", &cmd_get_git_branches, {commands::arg::path("projectPath")}, "get_git_branches"},
    {"get_git_commits",
     &cmd_get_git_commits,
     {commands::arg::path("projectPath"),
      commands::arg::remote_default(commands::arg::required<uint32_t>("limit", commands::Shape::U32), "20"),
      commands::arg::remote_default(commands::arg::flag("allBranches"), "false")},
     "get_git_commits"},
    {"get_git_diff", &cmd_get_git_diff, {commands::arg::path("projectPath")}, "get_git_diff"},
    {"get_git_worktrees", &cmd_get_git_worktrees, {commands::arg::path("projectPath")}},
    {"git_commit",
     &cmd_git_commit,
     {commands::arg::path("projectPath"), commands::arg::program_text("message")},
     "git_commit"},
    {"git_push", &cmd_git_push, {commands::arg::path("projectPath")}, "git_push"},
    {"create_git_worktree",
     &cmd_create_git_worktree,
     {commands::arg::path("projectPath"), commands::arg::path("worktreePath"),
      commands::arg::opt_program_text("branch")}},
    {"delete_git_worktree",
     &cmd_delete_git_worktree,
     {commands::arg::path("projectPath"), commands::arg::path("worktreePath"),
      commands::arg::opt_program_text("branch")}},
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::git
