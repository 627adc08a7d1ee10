/*
 * Lists a project's newest commits with two git runs, one for the current branch's name and one
 * for the log, which is parsed with that name and then given lanes.
 */
#include "commands/git/log.hpp"

#include "commands/git/runner.hpp"
#include "support/utf.hpp"

namespace marnel::git {

Result<std::vector<GitCommit>> get_git_commits(const std::string& project, uint32_t limit, bool all_branches) {
    if (!is_git_repository(project)) return err(kNotARepository);
    GitReader git(project);
    std::string current;
    auto head = git.run({"rev-parse", "--abbrev-ref", "HEAD"});
    if (auto stop = git.stopped(head, "rev-parse")) return err(*stop);
    // A failure `stopped` does not report leaves `current` empty, so no branch is marked; a
    // detached HEAD gives "HEAD".
    if (head) current = std::string(utf::trim_white_space(utf::lossy_utf8(head->out)));
    // A signature check runs the program the repository's config names for it.
    std::vector<std::string> args = {"log", "--no-show-signature", "--topo-order", "-n" + std::to_string(limit),
                                     kLogFormat};
    if (all_branches) args.push_back("--all");
    auto out = git.output(args, "log");
    if (!out) return std::move(out).take_error();
    auto commits = parse_git_log(utf::lossy_utf8(*out), current);
    // Relies on --topo-order: a parent listed before its child would find no lane waiting for it.
    assign_graph_lanes(commits);
    return commits;
}

}  // namespace marnel::git
