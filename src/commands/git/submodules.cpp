#include "commands/git/submodules.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace marnel::git {

namespace {

const std::vector<std::string> kFilterKeys = {"config",      "-z",           "--show-scope",
                                              "--name-only", "--get-regexp", "^filter\\."};
// The whole index, named from the top of the work tree wherever git starts.
const std::vector<std::string> kIndexEntries = {"ls-files", "-z", "--stage", "--full-name", "--", ":/"};
const std::vector<std::string> kWorkTree = {"rev-parse", "--path-format=absolute", "--show-toplevel"};
constexpr std::string_view kGitlinkMode = "160000";

std::vector<std::string> with(const std::vector<std::string>& where, const std::vector<std::string>& args) {
    std::vector<std::string> all = where;
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The paths of the gitlinks in `ls-files -z --stage` output ("<mode> <object> <stage>\t<path>"
// records, each ending in NUL), taken as git prints them so a large index is never held whole.
class GitlinkTaker {
public:
    void feed(std::string_view bytes) {
        while (!bytes.empty()) {
            size_t end = bytes.find('\0');
            pending_.append(bytes.substr(0, end));
            if (end == std::string_view::npos) return;
            take(pending_);
            pending_.clear();
            bytes.remove_prefix(end + 1);
        }
    }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    void take(std::string_view record) {
        size_t tab = record.find('\t');
        if (tab == std::string_view::npos || !record.starts_with(kGitlinkMode) ||
            record.substr(kGitlinkMode.size(), 1) != " ")
            return;
        std::string_view path = record.substr(tab + 1);
        // An unmerged gitlink comes once per stage.
        if (!path.empty() && (paths_.empty() || paths_.back() != path)) paths_.emplace_back(path);
    }

    std::string pending_;
    std::vector<std::string> paths_;
};

std::string canonical_text(const std::string& path) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(path, ec);
    return (ec ? std::filesystem::path(path).lexically_normal() : c).string();
}

// Walks the submodules as git does when it compares a work tree: for each gitlink whose folder
// holds a ".git", git starts another git in that folder with that ".git" as its git folder, which
// reads the submodule's own config and does the same from its own index.
class Walk {
public:
    Walk(const GitReader& git, std::string_view op) : git_(git), op_(op) {}

    // The submodules of the repository that `where` names, whose work tree is `top`; false when
    // one of them cannot be known.
    Result<bool> into(const std::vector<std::string>& where, const std::string& top, int depth) {
        GitlinkTaker links;
        auto listed = git_.stream(with(where, kIndexEntries), [&](std::string_view b) { links.feed(b); });
        if (auto stop = git_.stopped(listed, op_)) return err(*stop);
        if (!listed || listed->exit_code != 0) return false;
        for (const std::string& path : links.paths()) {
            const std::string folder = top + "/" + path;
            struct stat st {};
            // Without a ".git" there (followed as git follows it) git does not look inside.
            if (::stat((folder + "/.git").c_str(), &st) != 0) continue;
            if (!seen_.insert(canonical_text(folder)).second) continue;
            if (depth >= kSubmoduleDepth) return false;
            const std::vector<std::string> sub = {"-C", folder, "--git-dir=" + folder + "/.git"};
            // Its work tree is where its own config puts it, as for the git that git starts.
            auto asked = git_.run(with(sub, kWorkTree));
            if (auto stop = git_.stopped(asked, op_)) return err(*stop);
            if (!asked || asked->exit_code != 0 || !asked->out.ends_with('\n')) return false;
            std::string sub_top = asked->out.substr(0, asked->out.size() - 1);
            if (sub_top.empty() || sub_top.front() != '/') return false;
            auto keys = filter_keys(git_, sub, op_);
            if (!keys) return std::move(keys).take_error();
            if (!*keys) return false;
            listing += **keys;
            auto deeper = into(sub, sub_top, depth + 1);
            if (!deeper || !*deeper) return deeper;
        }
        return true;
    }

    std::string listing;

private:
    const GitReader& git_;
    std::string_view op_;
    std::set<std::string> seen_;
};

}  // namespace

Result<std::optional<std::string>> filter_keys(const GitReader& git, const std::vector<std::string>& where,
                                               std::string_view op) {
    auto listed = git.run(with(where, kFilterKeys));
    if (auto stop = git.stopped(listed, op)) return err(*stop);
    if (!listed) return std::optional<std::string>();
    if (listed->exit_code == 1) return std::optional<std::string>(std::string());  // no filter key at all
    if (listed->exit_code != 0) return std::optional<std::string>();
    return std::optional<std::string>(std::move(listed->out));
}

Result<SubmoduleFilters> submodule_filters(const GitReader& git, const std::string& top, std::string_view op) {
    Walk walk(git, op);
    auto known = walk.into({}, top, 0);
    if (!known) return std::move(known).take_error();
    return SubmoduleFilters{std::move(walk.listing), *known};
}

}  // namespace marnel::git
