// How every git call is made (argv `git -C <project> ...`, no prompt, both streams captured, in
// an environment without the user's git variables but those of credentials and identity), the
// two ways a call fails, the repository check, git's line rule, and the two commands that
// change the repository: commit and push. Calls that only read are made through read.hpp.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/git/fields.hpp"
#include "commands/git/read.hpp"
#include "platform/process.hpp"
#include "support/result.hpp"
#include "support/text.hpp"  // split_lines, for git's output

namespace marnel::git {

inline constexpr const char* kNotARepository = "Not a git repository";

// One git child: exit code and both streams, or the system's text when git cannot be started.
Result<platform::RunOutput> run_git(const std::string& project, const std::vector<std::string>& args,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// git with `-C <project>`, then `options` (git's own, before the subcommand), then `args`, run
// with `opts`, confined by the kernel where it can be (rules.hpp) to what the call's access on
// this thread allows; `private_fd` is the private git folder the call writes in (-1: none),
// `git_folders` those of its submodules it reads. A
// child the kernel refused something fails (refused_access), though git went on.
Result<platform::RunOutput> run_git_with(const std::string& project, const std::vector<std::string>& options,
                                         const std::vector<std::string>& args, platform::RunOptions opts,
                                         int private_fd = -1, const std::vector<std::string>* git_folders = nullptr);

// The variables every git child is given over this process's environment: no prompt, and none
// of the user's git variables but those of credentials, transport and identity.
std::map<std::string, std::optional<std::string>> git_child_env();

// A git call whose failures answer "Failed to run git <op>: {e}" or "git <op> failed: {stderr}";
// the value is standard output as raw bytes.
Result<std::string> git_output(const std::string& project, const std::vector<std::string>& args, std::string_view op,
                               std::optional<std::chrono::milliseconds> limit = std::nullopt);

// "<project>.git" exists, as a folder or a file (symbolic links followed).
bool is_git_repository(const std::string& project);

Status git_commit(const std::string& project, const std::string& message);
Status git_push(const std::string& project);

}  // namespace marnel::git
