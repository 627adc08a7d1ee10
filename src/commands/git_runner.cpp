#include "commands/git_runner.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "support/atomic_file.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

// A push over a stalled network would otherwise hold its worker for ever; credentials are
// never asked for (no terminal, GIT_TERMINAL_PROMPT=0), so only the transfer itself takes long.
constexpr std::chrono::minutes kPushLimit{10};

// git's own options (before the subcommand) for a call that only reads. A diff against the
// working tree rewrites the index's file times after it on its own, optional locks or not,
// unless told not to.
const std::vector<std::string> kReadOptions = {"-c", "core.fsmonitor=false", "-c", "diff.autoRefreshIndex=false",
                                               "--no-optional-locks"};

using Env = std::map<std::string, std::optional<std::string>>;

Result<platform::RunOutput> call(const std::string& project, const std::vector<std::string>& globals,
                                 const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> limit,
                                 const Env& env = {}, std::function<void(std::string_view)> on_out = nullptr) {
    std::vector<std::string> argv;
    argv.reserve(globals.size() + args.size() + 2);
    argv.push_back("-C");
    argv.push_back(project);
    argv.insert(argv.end(), globals.begin(), globals.end());
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions opts;
    opts.env = env;
    opts.env["GIT_TERMINAL_PROMPT"] = "0";
    opts.timeout = limit;
    opts.on_out = std::move(on_out);
    return platform::run("git", argv, opts);
}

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

Result<platform::RunOutput> run_git(const std::string& project, const std::vector<std::string>& args,
                                    std::optional<std::chrono::milliseconds> limit) {
    return call(project, {}, args, limit);
}

Result<std::string> git_output(const std::string& project, const std::vector<std::string>& args, std::string_view op,
                               std::optional<std::chrono::milliseconds> limit) {
    return answer(run_git(project, args, limit), op, limit);
}

std::map<std::string, std::optional<std::string>> repository_filters_off(std::string_view listing, int first) {
    Env env;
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

Result<std::string> output_of(Result<platform::RunOutput> call, std::string_view op) {
    return answer(std::move(call), op, std::nullopt);
}

GitReader::GitReader(std::string project) : project_(std::move(project)) {}

GitReader GitReader::reading_files(std::string project) {
    GitReader git(std::move(project));
    auto listed = git.run({"config", "-z", "--show-scope", "--name-only", "--get-regexp", "^filter\\."});
    if (!listed || listed->exit_code != 0) return git;  // 1: no filter driver at all
    int first = 0;
    if (const char* count = std::getenv("GIT_CONFIG_COUNT")) first = static_cast<int>(parse_u32(count).value_or(0));
    git.env_ = repository_filters_off(listed->out, first);
    return git;
}

Result<platform::RunOutput> GitReader::run(const std::vector<std::string>& args) const {
    return call(project_, kReadOptions, args, std::nullopt, env_);
}

Result<platform::RunOutput> GitReader::stream(const std::vector<std::string>& args,
                                              std::function<void(std::string_view)> on_out) const {
    return call(project_, kReadOptions, args, std::nullopt, env_, std::move(on_out));
}

Result<std::string> GitReader::output(const std::vector<std::string>& args, std::string_view op) const {
    return answer(run(args), op, std::nullopt);
}

bool is_git_repository(const std::string& project) {
    struct stat st {};
    return ::stat((std::filesystem::path(project) / ".git").c_str(), &st) == 0;
}

std::vector<std::string_view> split_fields(std::string_view text, char sep, size_t max) {
    std::vector<std::string_view> out;
    if (max == 0) return out;
    size_t start = 0;
    while (out.size() + 1 < max) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

Status git_commit(const std::string& project, const std::string& message) {
    // Everything but the app's own temporary files: a write may be under way, or a killed
    // writer may have left a copy (of .mcp.json with its secrets, say) that the repository's
    // ignore rules do not name.
    auto added = git_output(project, {"add", "-A", "--", ":/", kTempFilesPathspec}, "add");
    if (!added) return std::move(added).take_error();
    // The message is the one argument after -m, so a leading "-" is text, never an option.
    auto committed = git_output(project, {"commit", "-m", message}, "commit");
    if (!committed) return std::move(committed).take_error();
    return ok_status();
}

Status git_push(const std::string& project) {
    auto pushed = git_output(project, {"push"}, "push", kPushLimit);
    if (!pushed) return std::move(pushed).take_error();
    return ok_status();
}

}  // namespace marnel::git
