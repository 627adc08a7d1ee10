// Calls that only read a repository: git runs nothing the repository's own config names,
// fetches nothing, and each git child is stopped at a limit of time, output and memory.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/result.hpp"

namespace marnel::git {

// What each git child of a read call may take before it is stopped: a child at a limit has met
// a repository that never lets it end. Far above what the largest reads measured need: the
// history page of a million commits without a commit graph (13 s of processor time, over two
// minutes on a loaded machine, 0.8 GB), the change set of a million changed lines (100 MB of
// output) and the status of 100,000 files.
struct ReadLimits {
    std::chrono::milliseconds time{std::chrono::minutes(10)};
    uint64_t output = uint64_t{1} << 30;  // bytes, both streams together
    uint64_t memory = uint64_t{4} << 30;  // the child's data segment, in bytes
};
ReadLimits read_limits();
// For tests, which make a child meet a limit without waiting for the real one.
void set_read_limits(const ReadLimits& limits);

// Read calls on one project. Each tells git to ask no file-system monitor, take no optional lock
// (so no index is written, and the hook that follows an index write never runs) and fetch no
// missing object from a promisor remote (which would run the transport, ssh command or
// upload-pack the config names). Options of the subcommand itself
// (--no-textconv, ...) are the caller's.
class GitReader {
public:
    explicit GitReader(std::string project);
    // For calls that compare the work tree's files with the index (status, diff), which run the
    // filter drivers that the files' attributes select: the drivers the repository's own config
    // and the configs of the submodules git looks into define are turned off; the user's own, from
    // the global and system config, still run. A repository whose work tree lies outside the
    // project's folder is answered with an error, so nothing outside is read.
    static Result<GitReader> reading_files(std::string project, std::string_view op);

    // git's options for a call that compares the work tree with the index: none when what every
    // submodule git looks into would run is turned off; otherwise git is kept out of the
    // submodules' work trees (a submodule whose commit changed still shows).
    std::vector<std::string> submodule_options() const;

    Result<platform::RunOutput> run(const std::vector<std::string>& args) const;
    // The same, with standard output handed to `on_out` as git prints it (the result's `out`
    // stays empty).
    Result<platform::RunOutput> stream(const std::vector<std::string>& args,
                                       std::function<void(std::string_view)> on_out) const;
    // Standard output, or the failure worded "Failed to run git <op>: {e}" or "git <op> failed:
    // {stderr}", followed by what stopped the child when it met one of the limits.
    Result<std::string> output(const std::vector<std::string>& args, std::string_view op) const;
    Result<std::string> answer(Result<platform::RunOutput> call, std::string_view op) const;
    // The error of a call stopped at a limit; none for any other call.
    std::optional<std::string> stopped(const Result<platform::RunOutput>& call, std::string_view op) const;

    const std::string& project() const { return project_; }

private:
    std::string project_;
    ReadLimits limits_;
    std::map<std::string, std::optional<std::string>> env_;
    bool into_submodules_ = false;
};

// An error naming both folders when the project's repository has its work tree outside the
// project's folder; none when it is the folder or inside it, or git cannot say.
std::optional<std::string> work_tree_outside(const std::string& project);

// The configuration that turns off each filter driver defined in a repository's own config,
// as git's environment variables, counted on from `first` (the entries already set); `listing`
// is `git config -z --show-scope --name-only --get-regexp` output for the filter keys.
std::map<std::string, std::optional<std::string>> repository_filters_off(std::string_view listing, int first);

}  // namespace marnel::git
