// How every git call is made (argv `git -C <project> ...`, no prompt, both streams captured),
// the two ways a call fails, calls that only read and so run nothing the repository names, the
// repository check, git's line rule, and the two commands that change the repository: commit
// and push.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/result.hpp"
#include "support/paths.hpp"  // split_lines, for git's output

namespace marnel::git {

inline constexpr const char* kNotARepository = "Not a git repository";

// One git child: exit code and both streams, or the system's text when git cannot be started.
Result<platform::RunOutput> run_git(const std::string& project, const std::vector<std::string>& args,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// A git call whose failures answer "Failed to run git <op>: {e}" or "git <op> failed: {stderr}";
// the value is standard output as raw bytes.
Result<std::string> git_output(const std::string& project, const std::vector<std::string>& args, std::string_view op,
                               std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Calls that only read the repository, made so that git runs nothing the repository's own
// config names: no file-system monitor is asked, and no optional lock is taken, so no index is
// written (the hook that follows an index write never runs, and the user's own git never finds
// the index locked). Options of the subcommand itself (--no-textconv, ...) are the caller's.
class GitReader {
public:
    explicit GitReader(std::string project);
    // For calls that compare the working tree's files with the index (status, diff), which run
    // the filter drivers that the files' attributes select: the drivers the repository's own
    // config defines are turned off (one `git config` call finds them); the user's own, from
    // the global and system config, still run.
    static GitReader reading_files(std::string project);

    Result<platform::RunOutput> run(const std::vector<std::string>& args) const;
    // The same, with standard output handed to `on_out` as git prints it (the result's `out`
    // stays empty).
    Result<platform::RunOutput> stream(const std::vector<std::string>& args,
                                       std::function<void(std::string_view)> on_out) const;
    // Failures worded as git_output words them.
    Result<std::string> output(const std::vector<std::string>& args, std::string_view op) const;

private:
    std::string project_;
    std::map<std::string, std::optional<std::string>> env_;
};

// The configuration that turns off each filter driver defined in the repository's own config,
// as git's environment variables, counted on from `first` (the entries already set); `listing`
// is `git config -z --show-scope --name-only --get-regexp` output for the filter keys.
std::map<std::string, std::optional<std::string>> repository_filters_off(std::string_view listing, int first);

// What git_output answers for a call already made without a time limit.
Result<std::string> output_of(Result<platform::RunOutput> call, std::string_view op);

// "<project>.git" exists, as a folder or a file (symbolic links followed).
bool is_git_repository(const std::string& project);

// The pieces of `text` between `sep`s, at most `max` of them, the last keeping the rest.
std::vector<std::string_view> split_fields(std::string_view text, char sep, size_t max = static_cast<size_t>(-1));

// A decimal unsigned 32-bit number with at most one leading "+"; none for anything else.
std::optional<uint32_t> parse_u32(std::string_view s);

Status git_commit(const std::string& project, const std::string& message);
Status git_push(const std::string& project);

}  // namespace marnel::git
