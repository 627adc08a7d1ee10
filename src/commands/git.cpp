#include "commands/git.hpp"

namespace marnel::git {

namespace {

using app::Answer;
using app::CommandCtx;

Answer cmd_get_git_status(CommandCtx& c) {
    auto project = c.path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer(get_git_status(project));
}

Answer cmd_get_git_branches(CommandCtx& c) {
    auto project = c.path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer(get_git_branches(project));
}

Answer cmd_get_git_commits(CommandCtx& c) {
    auto project = c.path("projectPath");
    auto limit = c.arg<uint32_t>("limit");
    auto all = c.arg<bool>("allBranches");
    if (c.failed()) return c.arg_error();
    return app::answer(get_git_commits(project, limit, all));
}

Answer cmd_get_git_diff(CommandCtx& c) {
    auto project = c.path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer_text(c, get_git_diff_text(project));
}

Answer cmd_get_git_worktrees(CommandCtx& c) {
    auto project = c.path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer(get_git_worktrees(project));
}

Answer cmd_git_commit(CommandCtx& c) {
    auto project = c.path("projectPath");
    auto message = c.arg<std::string>("message");
    if (c.failed()) return c.arg_error();
    return app::answer(git_commit(project, message));
}

Answer cmd_git_push(CommandCtx& c) {
    auto project = c.path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer(git_push(project));
}

Answer cmd_create_git_worktree(CommandCtx& c) {
    auto project = c.path("projectPath");
    auto path = c.path("worktreePath");
    auto branch = c.opt<std::string>("branch");
    if (c.failed()) return c.arg_error();
    return app::answer(create_git_worktree(project, path, branch));
}

Answer cmd_delete_git_worktree(CommandCtx& c) {
    auto project = c.path("projectPath");
    auto path = c.path("worktreePath");
    auto branch = c.opt<std::string>("branch");
    if (c.failed()) return c.arg_error();
    return app::answer(delete_git_worktree(project, path, branch));
}

const app::CommandEntry kCommands[] = {
    {"get_git_status", &cmd_get_git_status, true},
    {"get_git_branches", &cmd_get_git_branches, true},
    {"get_git_commits", &cmd_get_git_commits, true},
    {"get_git_diff", &cmd_get_git_diff, true},
    {"get_git_worktrees", &cmd_get_git_worktrees, true},
    {"git_commit", &cmd_git_commit, true},
    {"git_push", &cmd_git_push, true},
    {"create_git_worktree", &cmd_create_git_worktree, true},
    {"delete_git_worktree", &cmd_delete_git_worktree, true},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::git
