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

#include "commands/git/private_dir.hpp"
#include "commands/git/submodule_edits.hpp"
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
    using Env = std::map<std::string, std::optional<std::string>>;
    explicit GitReader(std::string project);
    // For calls that compare the work tree's files with the index (status, diff), which run the
    // filter drivers that the files' attributes select: git runs in a private git folder whose
    // config is the whole config git reads for the repository, every scope as read once here
    // (read_privately), and is kept out of the submodules' work trees, whose changes are found
    // the same way inside each of them (submodules()).
    // A repository whose work tree lies outside the project's folder is answered with an error,
    // so nothing outside is read.
    static Result<GitReader> reading_files(std::string project, std::string_view op);

    // git's options for a call that compares the work tree with the index: git never looks into
    // a submodule's work tree itself (a submodule whose commit changed still shows).
    std::vector<std::string> submodule_options() const { return {"--ignore-submodules=dirty"}; }
    // What git would have shown of the submodules it was kept out of (empty when none).
    const SubmoduleStates& submodules() const;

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
    // "git <op> failed: {stderr}".
    static std::string failed(const platform::RunOutput& call, std::string_view op);

    const std::string& project() const { return project_; }

    // The same reader with git's variables `env` for its calls (a private git folder's).
    GitReader with_env(Env env, std::shared_ptr<PrivateGitDir> dir = nullptr) const;
    void set_submodules(std::shared_ptr<const SubmoduleStates> states) { subs_ = std::move(states); }

private:
    std::string project_;
    ReadLimits limits_;
    Env env_;
    std::shared_ptr<PrivateGitDir> dir_;  // held while any copy of the reader may run git in it
    std::shared_ptr<const SubmoduleStates> subs_;
};

// One repository read through a private git folder: the reader whose calls run there, the whole
// configuration as git read it at the check (every scope), and the size of its object names.
struct PrivateReading {
    GitReader git;
    std::vector<ConfigEntry> config;
    size_t hash_size = 20;
    RepoPlaces places;
};

// Reads the configuration of the repository at `places` once (or takes `listing`, git's listing
// of it made already) and makes its private git folder, the one place where what git is given
// of the repository and the user is decided: its config is every scope as git read it for the
// repository (the user's conditional includes resolved against the repository's own folders),
// less the repository's own keys that name a program or move the repository; git reads no other
// config file in its calls. What a worktree being made or deleted leaves in the work tree is
// ignored there. The error is worded "git <op> failed: ..."; `stopped` tells a child stopped at
// a limit.
Result<PrivateReading> read_privately(const GitReader& base, const RepoPlaces& places, std::string_view op,
                                      bool& stopped, std::optional<Result<platform::RunOutput>> listing = std::nullopt);

// An error naming both folders when the project's repository has its work tree outside the
// project's folder; none when it is the folder or inside it, or git cannot say.
std::optional<std::string> work_tree_outside(const std::string& project);

// The configuration that turns off each filter driver defined in a repository's own config,
// as git's environment variables, counted on from `first` (the entries already set); `listing`
// is `git config -z --show-scope --name-only --get-regexp` output for the filter keys. A driver
// the repository names is off in its calls even where the user's own config defines it too.
std::map<std::string, std::optional<std::string>> repository_filters_off(std::string_view listing, int first);

}  // namespace marnel::git
