/*
 * Adapts the git functions to the command interface. Each handler decodes its named arguments from
 * the context, passes them to one plain function and wraps that function's result as an Answer, so
 * errors travel through the Result unchanged by the handler. The table at the end ties command
 * names to handlers and declares the arguments they read.
 */
#include "commands/git.hpp"

namespace marnel::git {

namespace {

using app::Answer;
using app::CommandCtx;

Answer cmd_get_git_status(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return app::answer(get_git_status(project));
}

Answer cmd_get_git_branches(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return app::answer(get_git_branches(project));
}

// With the defaults declared in the table, limit is 20 and allBranches is false, which gives
// get_git_commits(project, 20, false).
Answer cmd_get_git_commits(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto limit = c.value<uint32_t>("limit");
    auto all = c.value<bool>("allBranches");
    return app::answer(get_git_commits(project, limit, all));
}

// The result is already compact JSON text, so it goes through answer_text with the context rather
// than through app::answer like the other handlers' results. Building it as text avoids creating a
// record for every diff line.
Answer cmd_get_git_diff(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return app::answer_text(c, get_git_diff_text(project));
}

Answer cmd_get_git_worktrees(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return app::answer(get_git_worktrees(project));
}

Answer cmd_git_commit(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto message = c.value<std::string>("message");
    return app::answer(git_commit(project, message));
}

Answer cmd_git_push(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    return app::answer(git_push(project));
}

// The branch is read with maybe because the table declares it as optional text; the two paths are
// required.
Answer cmd_create_git_worktree(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto path = c.value<std::string>("worktreePath");
    auto branch = c.maybe<std::string>("branch");
    return app::answer(create_git_worktree(project, path, branch));
}

Answer cmd_delete_git_worktree(CommandCtx& c) {
    auto project = c.value<std::string>("projectPath");
    auto path = c.value<std::string>("worktreePath");
    auto branch = c.maybe<std::string>("branch");
    return app::answer(delete_git_worktree(project, path, branch));
}

// An argument's name and type here must stay in step with its handler: limit is declared as
// uint32_t and read as uint32_t. Remote defaults are written as JSON text, hence "20" and "false"
// in quotes.
const app::CommandEntry kCommands[] = {
    {"get_git_status", &cmd_get_git_status, {app::arg::path("projectPath")}, "get_git_status"},
    {"get_git_branches", &cmd_get_git_branches, {app::arg::path("projectPath")}, "get_git_branches"},
    {"get_git_commits", &cmd_get_git_commits,
     {app::arg::path("projectPath"),
      app::arg::remote_default(app::arg::required<uint32_t>("limit", app::Shape::U32), "20"),
      app::arg::remote_default(app::arg::flag("allBranches"), "false")},
     "get_git_commits"},
    {"get_git_diff", &cmd_get_git_diff, {app::arg::path("projectPath")}, "get_git_diff"},
    {"get_git_worktrees", &cmd_get_git_worktrees, {app::arg::path("projectPath")}},
    {"git_commit", &cmd_git_commit, {app::arg::path("projectPath"), app::arg::text("message")}, "git_commit"},
    {"git_push", &cmd_git_push, {app::arg::path("projectPath")}, "git_push"},
    {"create_git_worktree", &cmd_create_git_worktree,
     {app::arg::path("projectPath"),
      app::arg::path("worktreePath"),
      app::arg::opt_text("branch")}},
    {"delete_git_worktree", &cmd_delete_git_worktree,
     {app::arg::path("projectPath"),
      app::arg::path("worktreePath"),
      app::arg::opt_text("branch")}},
};

}  // namespace

// The span refers to the static array, so it stays valid for the program's lifetime.
std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::git
