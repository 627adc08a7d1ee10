#include "commands/git/read.hpp"

#include <filesystem>
#include <mutex>
#include <set>

#include "commands/git/rules.hpp"
#include "commands/git/runner.hpp"
#include "commands/git/submodules.hpp"
#include "commands/git/worktrees.hpp"
#include "support/path_normal.hpp"
#include "support/removal.hpp"
#include "support/task_runtime.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

std::mutex g_limits_mutex;
ReadLimits g_limits;

// git's own options (before the subcommand) for a call that only reads. A diff against the
// working tree rewrites the index's file times after it on its own, optional locks or not,
// unless told not to.
const std::vector<std::string> kReadOptions = {"-c", "core.fsmonitor=false", "-c", "diff.autoRefreshIndex=false",
                                               "--no-optional-locks"};

std::string plural(uint64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); }

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string duration_text(std::chrono::milliseconds d) {
    auto ms = static_cast<uint64_t>(d.count());
    if (ms % 60000 == 0) return plural(ms / 60000, "minute");
    if (ms % 1000 == 0) return plural(ms / 1000, "second");
    return std::to_string(ms) + " ms";
}

std::string size_text(uint64_t bytes) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return plural(bytes, "byte");
}

// What stopped a child, or none. git dies with "Out of memory, ... failed" when it is refused
// memory; refused while it had a limit, it met the limit.
std::optional<std::string> limit_text(const platform::RunOutput& r, std::string_view op, const ReadLimits& limits) {
    std::string git = "git " + std::string(op);
    if (r.timed_out) return git + " did not end within " + duration_text(limits.time) + " and was stopped";
    if (r.output_exceeded) return git + " sent more than " + size_text(limits.output) + " and was stopped";
    if (r.exit_code != 0 && limits.memory && lower_ascii(r.err).find("out of memory") != std::string::npos)
        return git + " ran out of its " + size_text(limits.memory) + " of memory";
    return std::nullopt;
}

std::string failed_text(const platform::RunOutput& r, std::string_view op) {
    return "git " + std::string(op) + " failed: " + utf::lossy_utf8(r.err);
}

// Where the project's work tree is, as git sees it.
struct Places {
    std::string work_tree;
};

const std::vector<std::string> kPlaces = {"rev-parse", "--path-format=absolute", "--show-toplevel"};
const std::vector<std::string> kRepoPlaces = {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir",
                                              "--show-toplevel"};
// Every scope, includes resolved where git resolves them.
const std::vector<std::string> kConfigListing = {"config", "--list", "-z", "--show-scope", "--includes"};

// None when git could not say (no work tree, say): the calls that follow answer git's own error.
std::optional<Places> places_in(const Result<platform::RunOutput>& asked) {
    if (!asked || asked->exit_code != 0) return std::nullopt;
    auto lines = split_fields(asked->out, '\n');
    if (lines.size() != 2 || !lines[1].empty()) return std::nullopt;
    return Places{std::string(lines[0])};
}

std::string canonical_text(const std::string& path) {
    std::error_code ec;
    auto c = marnel::weakly_canonical(path, ec);
    return (ec ? marnel::lexically_normal(std::filesystem::path(path)) : c).string();
}

bool within(const std::string& inner, const std::string& outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && (outer == "/" || inner[outer.size()] == '/'));
}

// The folder git finds the repository in: the project's own or the nearest above it that holds a
// ".git" (the project may be a folder inside its repository).
std::optional<std::string> repository_holder(const std::string& folder) {
    std::filesystem::path at(folder);
    for (;;) {
        std::error_code ec;
        if (std::filesystem::symlink_status(at / ".git", ec).type() != std::filesystem::file_type::not_found && !ec)
            return at.string();
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

// An error when the work tree is neither inside the project's folder nor the folder that holds
// the repository: a config that moves it (core.worktree, in the repository's or a worktree's own
// config) would have the panel list, and a commit stage, files that are not the project's.
std::optional<std::string> outside_error(const std::string& project, const std::string& work_tree) {
    std::string folder = canonical_text(project);
    std::string tree = canonical_text(work_tree);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (within(tree, folder)) return std::nullopt;
    if (auto holder = repository_holder(folder); holder && tree == *holder && within(folder, tree)) return std::nullopt;
    return "The repository's work tree " + work_tree + " lies outside the project folder " + project;
}

Result<platform::RunOutput> call_git(const std::string& project, const ReadLimits& limits, const Env& env,
                                     const std::vector<std::string>& args, std::function<void(std::string_view)> on_out,
                                     int private_fd, const std::vector<std::string>* git_folders) {
    platform::RunOptions opts;
    opts.env = env;
    opts.env["GIT_NO_LAZY_FETCH"] = "1";
    opts.timeout = limits.time;
    if (limits.output) opts.output_limit = limits.output;
    if (limits.memory) opts.memory_limit = limits.memory;
    opts.on_out = std::move(on_out);
    if (repository_programs_kept_for_tests())
        return run_git_with(project, {"-c", "diff.autoRefreshIndex=false", "--no-optional-locks"}, args,
                            std::move(opts), private_fd, git_folders);
    return run_git_with(project, kReadOptions, args, std::move(opts), private_fd, git_folders);
}

// The private folder's config: every scope of the listing, in git's order, as git read it for
// the repository (includes and their conditions resolved against its own folders). The user's
// and the system's scopes stay whole, programs and all, but for the include keys (resolved
// already, and relative to another file) and the keys git takes from the repository's own file
// alone; of the repository's own scopes the keys that name a program or move the repository go.
// The command line's scope is the call's own.
std::vector<ConfigEntry> private_config(const std::vector<ConfigEntry>& listed) {
    std::vector<ConfigEntry> out;
    for (const auto& e : listed) {
        if (e.scope == "local" || e.scope == "worktree") {
            if (!config_key_dropped(e.key)) out.push_back(e);
        } else if (e.scope == "global" || e.scope == "system") {
            if (!config_key_not_carried(e.key)) out.push_back(e);
        }
    }
    return out;
}

}  // namespace

ReadLimits read_limits() {
    std::lock_guard<std::mutex> lk(g_limits_mutex);
    return g_limits;
}

void set_read_limits(const ReadLimits& limits) {
    std::lock_guard<std::mutex> lk(g_limits_mutex);
    g_limits = limits;
}

std::map<std::string, std::optional<std::string>> repository_filters_off(std::string_view listing, int first) {
    Env env;
    if (repository_programs_kept_for_tests()) return env;
    std::set<std::string> seen;
    int n = first;
    auto set = [&](const std::string& key, const char* value) {
        env["GIT_CONFIG_KEY_" + std::to_string(n)] = key;
        env["GIT_CONFIG_VALUE_" + std::to_string(n)] = value;
        ++n;
    };
    auto fields = split_fields(listing, '\0');
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i] != "local" && fields[i] != "worktree") continue;
        std::string_view key = fields[i + 1];
        size_t last = key.rfind('.');
        if (!key.starts_with("filter.") || last <= 7) continue;
        std::string prefix(key.substr(0, last + 1));  // "filter.<driver>."
        if (!seen.insert(prefix).second) continue;
        // An empty command is no command to git; a driver that may not be skipped would make
        // the whole call fail instead.
        set(prefix + "clean", "");
        set(prefix + "smudge", "");
        set(prefix + "process", "");
        set(prefix + "required", "false");
    }
    if (n != first) env["GIT_CONFIG_COUNT"] = std::to_string(n);
    return env;
}

GitReader::GitReader(std::string project) : project_(std::move(project)), limits_(read_limits()) {}

GitReader GitReader::with_env(Env env, std::shared_ptr<PrivateGitDir> dir) const {
    GitReader g(*this);
    g.env_ = std::move(env);
    g.dir_ = std::move(dir);
    g.subs_ = nullptr;
    return g;
}

const SubmoduleStates& GitReader::submodules() const {
    static const SubmoduleStates none;
    return subs_ ? *subs_ : none;
}

Result<PrivateReading> read_privately(const GitReader& base, const RepoPlaces& places, std::string_view op,
                                      bool& stopped, std::optional<Result<platform::RunOutput>> listing) {
    stopped = false;
    // Read once, at the check: the calls that follow read this text and never the repository's
    // config files again, whatever is written into them meanwhile.
    const GitReader there = base.with_env({{"GIT_DIR", places.git_dir}, {"GIT_WORK_TREE", places.work_tree}});
    auto listed = listing ? std::move(*listing) : there.run(kConfigListing);
    if (auto stop = there.stopped(listed, op)) {
        stopped = true;
        return err(*stop);
    }
    if (!listed) return err("Failed to run git " + std::string(op) + ": " + listed.error());
    if (listed->exit_code != 0) return err(GitReader::failed(*listed, op));
    PrivateReading r{base, parse_config_listing(listed->out), 20, places};
    std::string filter_names;
    for (const auto& e : r.config) {
        if (e.scope != "local" && e.scope != "worktree") continue;
        if (e.key.starts_with("filter.")) filter_names += e.scope + '\0' + e.key + '\0';
        if (e.key == "extensions.objectformat" && e.value == "sha256") r.hash_size = 32;
    }
    auto dir = PrivateGitDir::make(places, config_text(private_config(r.config)),
                                   {kWorktreeStagesIgnored, kRemovalsBesideIgnored});
    if (!dir) return err("git " + std::string(op) + " failed: " + dir.error());
    Env env = repository_filters_off(filter_names, 0);
    env["GIT_DIR"] = (*dir)->path();
    env["GIT_WORK_TREE"] = places.work_tree;
    env["GIT_INDEX_FILE"] = places.git_dir + "/index";
    env["GIT_OBJECT_DIRECTORY"] = places.common_dir + "/objects";
    // git's temporary files (a text conversion's input) go where a confined child may write.
    env["TMPDIR"] = (*dir)->path();
    // Every scope is in the private config, each as git read it for the repository: git reads
    // the user's and the system's files no more, which would resolve their conditions against
    // the private folder.
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    r.git = base.with_env(std::move(env), std::move(*dir));
    return r;
}

Result<GitReader> GitReader::reading_files(std::string project, std::string_view op) {
    GitReader git(std::move(project));
    // The config is listed beside the question where the repository lies, as git finds it from
    // the project; what it holds is checked all the same, whichever repository it came from.
    auto listing = start_task<Result<platform::RunOutput>>([git] { return git.run(kConfigListing); });
    auto asked = git.run(kRepoPlaces);
    auto listed = listing.get();
    if (auto stop = git.stopped(asked, op)) return err(*stop);
    // A git that cannot start fails the call that follows, in its own words.
    if (!asked) return git;
    if (asked->exit_code != 0) return err(failed(*asked, op));
    // A git that names no folder at all is no git that reads a repository's config.
    if (asked->out.empty()) return git;
    auto lines = split_fields(asked->out, '\n');
    if (lines.size() != 4 || !lines[3].empty() || lines[0].empty() || lines[1].empty() || lines[2].empty())
        return err("git " + std::string(op) + " failed: the repository's folders cannot be told apart\n");
    RepoPlaces places{std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
    if (auto outside = outside_error(git.project(), places.work_tree)) return err(*outside);
    bool stopped = false;
    auto repo = read_privately(git, places, op, stopped, std::move(listed));
    if (!repo) return std::move(repo).take_error();
    auto states = submodule_states(*repo, op);
    if (!states) return std::move(states).take_error();
    if (!states->empty()) repo->git.set_submodules(std::make_shared<const SubmoduleStates>(std::move(*states)));
    return std::move(repo->git);
}

Result<platform::RunOutput> GitReader::run(const std::vector<std::string>& args) const {
    return call_git(project_, limits_, env_, args, nullptr, dir_ ? dir_->fd() : -1,
                    subs_ ? &subs_->git_folders : nullptr);
}

Result<platform::RunOutput> GitReader::stream(const std::vector<std::string>& args,
                                              std::function<void(std::string_view)> on_out) const {
    return call_git(project_, limits_, env_, args, std::move(on_out), dir_ ? dir_->fd() : -1,
                    subs_ ? &subs_->git_folders : nullptr);
}

Result<std::string> GitReader::output(const std::vector<std::string>& args, std::string_view op) const {
    return answer(run(args), op);
}

Result<std::string> GitReader::answer(Result<platform::RunOutput> r, std::string_view op) const {
    if (!r) return err("Failed to run git " + std::string(op) + ": " + r.error());
    if (auto stop = limit_text(*r, op, limits_)) return err(failed_text(*r, op) + *stop);
    if (r->exit_code != 0) return err(failed_text(*r, op));
    return std::move(r->out);
}

std::optional<std::string> GitReader::stopped(const Result<platform::RunOutput>& call, std::string_view op) const {
    if (!call) return std::nullopt;
    auto stop = limit_text(*call, op, limits_);
    if (!stop) return std::nullopt;
    return failed_text(*call, op) + *stop;
}

std::string GitReader::failed(const platform::RunOutput& call, std::string_view op) { return failed_text(call, op); }

std::optional<std::string> work_tree_outside(const std::string& project) {
    auto places = places_in(run_git(project, kPlaces));
    if (!places) return std::nullopt;
    return outside_error(project, places->work_tree);
}

}  // namespace marnel::git
