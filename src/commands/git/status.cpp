#include "commands/git/status.hpp"

#include "commands/git/runner.hpp"
#include "support/task_runtime.hpp"
#include "support/utf.hpp"

namespace marnel::git {

Result<GitStatus> get_git_status(const std::string& project) {
    if (!is_git_repository(project)) return err(kNotARepository);
    // The remotes are asked for beside the rest: listing them runs nothing the config names, and
    // a failed status drops their answer.
    auto asked = start_task<Result<platform::RunOutput>>([project] { return GitReader(project).run({"remote"}); });
    // On every way out the remotes' git ends (at its own limit at the latest) before the answer:
    // the task's handle waits for it.
    auto reader = GitReader::reading_files(project, "status");
    if (!reader) return std::move(reader).take_error();
    const GitReader& git = *reader;
    std::vector<std::string> args = {"status", "--porcelain=v2", "--branch"};
    for (auto& o : git.submodule_options()) args.push_back(std::move(o));
    auto out = git.output(args, "status");
    auto remotes = asked.get();
    if (!out) return std::move(out).take_error();
    if (!git.submodules().empty()) *out = fix_status(*out, git.submodules());
    GitStatus st = parse_git_status(utf::lossy_utf8(*out));
    if (auto stop = GitReader(project).stopped(remotes, "remote")) return err(*stop);
    st.hasRemote = remotes && remotes->exit_code == 0 && !utf::trim_white_space(utf::lossy_utf8(remotes->out)).empty();
    return st;
}

}  // namespace marnel::git
