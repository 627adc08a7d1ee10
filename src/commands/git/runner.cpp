#include "commands/git/runner.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "support/atomic_file.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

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

Result<platform::RunOutput> run_git_with(const std::string& project, const std::vector<std::string>& options,
                                         const std::vector<std::string>& args, platform::RunOptions opts) {
    std::vector<std::string> argv;
    argv.reserve(options.size() + args.size() + 2);
    argv.push_back("-C");
    argv.push_back(project);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), args.begin(), args.end());
    opts.env["GIT_TERMINAL_PROMPT"] = "0";
    // The repository is the project's, wherever the app itself was started from.
    for (const char* moved : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE"})
        opts.env.try_emplace(moved, std::nullopt);
    return platform::run("git", argv, opts);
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
    // Only the project's own files are staged: a work tree moved outside the folder would
    // have `add -A` commit files of others, ready to be pushed.
    if (auto outside = work_tree_outside(project)) return err(*outside);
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
