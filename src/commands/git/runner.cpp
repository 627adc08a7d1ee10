#include "commands/git/runner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "commands/git/rules.hpp"
#include "commands/git/staged_check.hpp"
#include "commands/git/worktrees.hpp"
#include "platform/confine.hpp"
#include "support/atomic_file.hpp"
#include "support/removal.hpp"
#include "support/utf.hpp"

extern "C" char** environ;

namespace marnel::git {

namespace {

// The user's git variables a git child keeps: those a push or a commit needs for the user's own
// credentials, transport and name. Every other GIT_* variable changes what git reads, where it
// looks or how it matches paths (GIT_DIR, GIT_CONFIG*, GIT_EXEC_PATH, GIT_*PATHSPECS, GIT_TRACE*,
// GIT_ATTR_*, GIT_NAMESPACE, ...), so the app's children run without it.
constexpr std::string_view kKeptGitVariables[] = {
    "GIT_ASKPASS",          "GIT_SSH",
    "GIT_SSH_COMMAND",      "GIT_SSH_VARIANT",
    "GIT_PROXY_COMMAND",    "GIT_SSL_CAINFO",
    "GIT_SSL_CAPATH",       "GIT_SSL_CERT",
    "GIT_SSL_KEY",          "GIT_SSL_CERT_PASSWORD_PROTECTED",
    "GIT_PROXY_SSL_CAINFO", "GIT_PROXY_SSL_CERT",
    "GIT_PROXY_SSL_KEY",    "GIT_PROXY_SSL_CERT_PASSWORD_PROTECTED",
    "GIT_AUTHOR_NAME",      "GIT_AUTHOR_EMAIL",
    "GIT_COMMITTER_NAME",   "GIT_COMMITTER_EMAIL",
};

// Removes each of the user's git variables that is not kept; what the caller set stays.
void drop_user_git_variables(std::map<std::string, std::optional<std::string>>& env) {
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (!entry.starts_with("GIT_")) continue;
        std::string_view name = entry.substr(0, entry.find('='));
        if (std::find(std::begin(kKeptGitVariables), std::end(kKeptGitVariables), name) != std::end(kKeptGitVariables))
            continue;
        env.try_emplace(std::string(name), std::nullopt);
    }
}

// A push over a stalled network would otherwise hold its worker for ever; credentials are
// never asked for (no terminal, GIT_TERMINAL_PROMPT=0), so only the transfer itself takes long.
constexpr std::chrono::minutes kPushLimit{10};

Result<std::string> answer(Result<platform::RunOutput> r, std::string_view op,
                           std::optional<std::chrono::milliseconds> limit) {
    if (!r) return err("Failed to run git " + std::string(op) + ": " + r.error());
    if (r->timed_out) {
        auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*limit).count();
        return err("git " + std::string(op) + " failed: " + utf::lossy_utf8(r->err) + "git " + std::string(op) +
                   " did not end within " + std::to_string(minutes) + " minutes and was stopped");
    }
    if (r->exit_code != 0) return err("git " + std::string(op) + " failed: " + utf::lossy_utf8(r->err));
    return std::move(r->out);
}

}  // namespace

std::map<std::string, std::optional<std::string>> git_child_env() {
    std::map<std::string, std::optional<std::string>> env;
    env["GIT_TERMINAL_PROMPT"] = "0";
    drop_user_git_variables(env);
    return env;
}

Result<platform::RunOutput> run_git_with(const std::string& project, const std::vector<std::string>& options,
                                         const std::vector<std::string>& args, platform::RunOptions opts,
                                         int private_fd, const std::vector<std::string>* git_folders) {
    if (project.find('\0') != std::string::npos) return err(platform::kNulInCommand);
    std::vector<std::string> argv;
    argv.reserve(options.size() + args.size() + 2);
    argv.push_back("-C");
    argv.push_back(project);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), args.begin(), args.end());
    opts.env["GIT_TERMINAL_PROMPT"] = "0";
    // The repository is the project's and git reads what the app chose, whatever the environment
    // the app itself was started in.
    drop_user_git_variables(opts.env);
    std::optional<std::string> cwd;
    if (opts.cwd) cwd = opts.cwd->string();
    auto rules = git_child_rules(GitChild{project, cwd, opts.env, opts.pass_fd, private_fd, git_folders});
    if (!rules) return std::move(rules).take_error();
    if (rules->confinement) opts.confinement = &*rules->confinement;
    // A git that only reads for the app has nobody to answer once the app is gone.
    if (!acting_for_user() && !opts.outlives_caller) opts.dies_with_app = true;
    auto ran = platform::run("git", argv, opts);
    if (ran && rules->confinement && ran->exit_code == 0) {
        std::vector<std::string> folders = rules->layout.trees;
        folders.insert(folders.begin(), project);
        if (refused_access(ran->err, folders, app_can_read)) ran->exit_code = 128;
    }
    return ran;
}

Result<platform::RunOutput> run_git(const std::string& project, const std::vector<std::string>& args,
                                    std::optional<std::chrono::milliseconds> limit) {
    platform::RunOptions opts;
    opts.timeout = limit;
    return run_git_with(project, {}, args, std::move(opts));
}

Result<std::string> git_output(const std::string& project, const std::vector<std::string>& args, std::string_view op,
                               std::optional<std::chrono::milliseconds> limit) {
    return answer(run_git(project, args, limit), op, limit);
}

bool is_git_repository(const std::string& project) {
    struct stat st {};
    return ::stat((std::filesystem::path(project) / ".git").c_str(), &st) == 0;
}

Status git_commit(const std::string& project, const std::string& message) {
    GitCallAccess acts(GitAccess::act);
    // Only the project's own files are staged: a work tree moved outside the folder would
    // have `add -A` commit files of others, ready to be pushed.
    if (auto outside = work_tree_outside(project)) return err(*outside);
    // Everything but the app's own temporary files, worktree folders and folders of removals: a
    // write, a worktree's making or a skill's removal may be under way, or a killed one may have
    // left a copy (of .mcp.json with its secrets, say, a whole checkout, or half a skill) that the
    // repository's ignore rules do not name.
    auto added = git_output(
        project, {"add", "-A", "--", ":/", kTempFilesPathspec, kWorktreeStagesPathspec, kRemovalsBesidePathspec},
        "add");
    if (!added) return std::move(added).take_error();
    if (Status staged = check_staged(project); !staged) return staged;
    // The message is the one argument after -m, so a leading "-" is text, never an option.
    // Quietly: what git prints is not returned, and the summary it prints of every file changed
    // took three times as long as the commit itself for 3,000 files.
    auto committed = git_output(project, {"commit", "-q", "-m", message}, "commit");
    if (!committed) return std::move(committed).take_error();
    return ok_status();
}

Status git_push(const std::string& project) {
    GitCallAccess acts(GitAccess::act);
    auto pushed = git_output(project, {"push"}, "push", kPushLimit);
    if (!pushed) return std::move(pushed).take_error();
    return ok_status();
}

}  // namespace marnel::git
