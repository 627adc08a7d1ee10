#include "commands/git/submodules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "commands/git/index_file.hpp"
#include "commands/git/runner.hpp"
#include "support/path_normal.hpp"

namespace marnel::git {

namespace {

// The whole index, named from the top of the work tree wherever git starts, each entry tagged
// as `ls-files -v` tags it.
const std::vector<std::string> kIndexEntries = {"ls-files", "-z", "--stage", "-v", "--full-name", "--", ":/"};
const std::vector<std::string> kRepoPlaces = {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"};

// The gitlinks in `ls-files -z --stage -v` output ("<tag> <mode> <object> <stage>\t<path>"
// records, each ending in NUL; the tag "S" for a skip-worktree entry, in lower case for one taken
// as unchanged), taken as git prints them so a large index is never held whole.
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
    std::vector<IndexEntry>& links() { return links_; }

private:
    void take(std::string_view record) {
        size_t tab = record.find('\t');
        if (tab == std::string_view::npos || record.size() < 3 || record[1] != ' ') return;
        const char tag = record[0];
        // git prints the mode whole, bits above the file type included.
        uint32_t mode = 0;
        size_t at = 2;
        for (; at < tab && record[at] >= '0' && record[at] <= '7' && mode < (uint32_t{1} << 29); ++at)
            mode = mode * 8 + static_cast<uint32_t>(record[at] - '0');
        if (at == 2 || at >= tab || record[at] != ' ' || !is_gitlink(mode)) return;
        std::string_view path = record.substr(tab + 1);
        // An unmerged gitlink comes once per stage.
        if (path.empty() || (!links_.empty() && links_.back().path == path)) return;
        IndexEntry e;
        e.path = std::string(path);
        e.mode = mode;
        e.object = std::string(record.substr(at + 1, record.find(' ', at + 1) - at - 1));
        e.skip_worktree = tag == 'S' || tag == 's';
        e.assume_unchanged = tag >= 'a' && tag <= 'z';
        links_.push_back(std::move(e));
    }

    std::string pending_;
    std::vector<IndexEntry> links_;
};

std::string canonical_text(const std::string& path) {
    std::error_code ec;
    auto c = marnel::weakly_canonical(path, ec);
    return (ec ? marnel::lexically_normal(std::filesystem::path(path)) : c).string();
}

// The last value of each key, as config_last finds it.
using LastValues = std::unordered_map<std::string_view, const std::optional<std::string>*>;

LastValues last_values(const std::vector<ConfigEntry>& entries) {
    LastValues last;
    for (const auto& e : entries) last[e.key] = &e.value;
    return last;
}

std::optional<std::optional<std::string>> value_of(const LastValues& last, const std::string& key) {
    auto at = last.find(key);
    if (at == last.end()) return std::nullopt;
    return *at->second;
}

enum class Ignore { unset, none, untracked, dirty, all };

Ignore ignore_of(const std::optional<std::optional<std::string>>& v) {
    if (!v || !*v) return Ignore::unset;
    const std::string& s = **v;
    if (s == "none") return Ignore::none;
    if (s == "untracked") return Ignore::untracked;
    if (s == "dirty") return Ignore::dirty;
    if (s == "all") return Ignore::all;
    return Ignore::unset;
}

class Walk {
public:
    explicit Walk(std::string_view op) : op_(op) {}

    Result<SubmoduleStates> states(const PrivateReading& repo, int depth) {
        SubmoduleStates out;
        out.quote_path = config_bool(config_last(repo.config, "core.quotepath"), true);
        auto links = gitlinks(repo);
        if (!links) return std::move(links).take_error();
        // With a sparse checkout git takes an entry marked skip-worktree whose path is there in
        // the work tree as one that is checked out (a submodule `git sparse-checkout set` could
        // not remove, as it held changes), unless told to expect files outside its patterns.
        const bool sparse = config_bool(config_last(repo.config, "core.sparsecheckout"), false) &&
                            !config_bool(config_last(repo.config, "sparse.expectfilesoutsideofpatterns"), false);
        std::vector<const IndexEntry*> checked_out;
        for (const auto& e : *links) {
            // git looks into a gitlink wherever its path leads, and runs the user's filters
            // there; it never writes one that climbs out of the work tree.
            if (!plain_path(e.path))
                return err("git " + std::string(op_) + " failed: the repository's index names a submodule at " +
                           e.path + ", a path git never writes");
            // Nor does it look into one whose folder, or a folder on the way, is a link.
            if (through_link(repo.places.work_tree, e.path)) continue;
            struct stat st {};
            // One the user marked unchanged git takes as it stands in the index.
            if (e.assume_unchanged) continue;
            if (e.skip_worktree && !(sparse && ::lstat(folder_of(repo, e).c_str(), &st) == 0)) continue;
            // Without a ".git" there (followed as git follows it) git does not look inside.
            if (::stat((folder_of(repo, e) + "/.git").c_str(), &st) != 0) continue;
            checked_out.push_back(&e);
        }
        if (checked_out.empty()) return out;
        auto modules = gitmodules(repo);
        if (!modules) return std::move(modules).take_error();
        const Ignore general = ignore_of(config_last(repo.config, "diff.ignoresubmodules"));
        // Looked up by path and by key, so many submodules cost no pass over .gitmodules each.
        std::unordered_map<std::string_view, std::vector<std::string_view>> names_at;
        for (const auto& m : *modules)
            if (m.value && m.key.starts_with("submodule.") && m.key.ends_with(".path"))
                names_at[*m.value].push_back(std::string_view(m.key).substr(0, m.key.size() - 5));
        const auto own_last = last_values(repo.config), modules_last = last_values(*modules);
        for (const IndexEntry* e : checked_out) {
            Ignore own = Ignore::unset;
            auto named = names_at.find(e->path);
            if (named != names_at.end()) {
                for (std::string_view name : named->second) {
                    std::string key = std::string(name) + ".ignore";
                    own = ignore_of(value_of(own_last, key));
                    if (own == Ignore::unset) own = ignore_of(value_of(modules_last, key));
                }
            }
            if (own == Ignore::unset) own = general;
            // Unset, git's status counts untracked files of a submodule and its diff does not.
            const Ignore for_status = own == Ignore::unset ? Ignore::none : own;
            const Ignore for_diff = own == Ignore::unset ? Ignore::untracked : own;
            SubmoduleState s;
            s.path = e->path;
            s.object = e->object;
            if (own == Ignore::all) {
                s.hidden = true;
                out.subs.push_back(std::move(s));
                continue;
            }
            if (own == Ignore::dirty || depth >= kSubmoduleDepth) continue;
            const bool untracked = for_status == Ignore::none || for_diff == Ignore::none;
            auto dirt = dirt_of(repo, *e, untracked, depth);
            if (!dirt) return std::move(dirt).take_error();
            s.modified = dirt->modified;
            s.untracked = dirt->untracked && for_status == Ignore::none;
            s.diff_dirty = dirt->modified || (dirt->untracked && for_diff == Ignore::none);
            if (s.status_dirty() || s.diff_dirty) out.subs.push_back(std::move(s));
        }
        std::sort(out.subs.begin(), out.subs.end(),
                  [](const SubmoduleState& a, const SubmoduleState& b) { return a.path < b.path; });
        return out;
    }

private:
    // A path of the index as git writes one: relative, without empty, "." or ".." parts.
    static bool plain_path(std::string_view path) {
        if (path.empty() || path.front() == '/') return false;
        for (std::string_view part : split_fields(path, '/'))
            if (part.empty() || part == "." || part == "..") return false;
        return true;
    }

    static bool through_link(const std::string& work_tree, std::string_view path) {
        std::string at = work_tree;
        for (std::string_view part : split_fields(path, '/')) {
            at += '/';
            at += part;
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0) return false;
            if (S_ISLNK(st.st_mode)) return true;
        }
        return false;
    }

    static std::string folder_of(const PrivateReading& repo, const IndexEntry& e) {
        return repo.places.work_tree + "/" + e.path;
    }

    // Read from the index file itself, so git need not list the whole index before every status;
    // git lists it where the file is of a form not read here.
    Result<std::vector<IndexEntry>> gitlinks(const PrivateReading& repo) {
        auto read = read_index_gitlinks(repo.places.git_dir + "/index", repo.places.git_dir, repo.hash_size);
        // git itself would sit waiting on a FIFO there for as long as it is allowed to run.
        if (!read) return err("git " + std::string(op_) + " failed: " + read.error());
        if (*read) return std::move(**read);
        GitlinkTaker taker;
        auto listed = repo.git.stream(kIndexEntries, [&](std::string_view b) { taker.feed(b); });
        if (auto stop = repo.git.stopped(listed, op_)) return err(*stop);
        if (!listed || listed->exit_code != 0) return std::vector<IndexEntry>{};
        return std::move(taker.links());
    }

    // The entries of the repository's .gitmodules, where git reads it: the work tree's file, or
    // the one of the index.
    Result<std::vector<ConfigEntry>> gitmodules(const PrivateReading& repo) {
        const std::string file = repo.places.work_tree + "/.gitmodules";
        struct stat st {};
        std::vector<std::string> args = {"config", "-z", "--list"};
        if (::stat(file.c_str(), &st) == 0) {
            args.insert(args.end(), {"--file", file});
        } else {
            args.insert(args.end(), {"--blob", ":.gitmodules"});
        }
        auto listed = repo.git.run(args);
        if (auto stop = repo.git.stopped(listed, op_)) return err(*stop);
        if (!listed || listed->exit_code != 0) return std::vector<ConfigEntry>{};
        return parse_config_listing(listed->out, false);
    }

    // What the submodule's own status, read privately, holds; clean when it cannot be read.
    Result<Dirt> dirt_of(const PrivateReading& repo, const IndexEntry& e, bool untracked, int depth) {
        const std::string folder = folder_of(repo, e);
        // A submodule reached a second time (a folder that leads back up) is not read again.
        if (!seen_.insert(canonical_text(folder)).second) return Dirt{};
        GitReader base(folder);
        const GitReader named = base.with_env({{"GIT_DIR", folder + "/.git"}, {"GIT_WORK_TREE", folder}});
        auto asked = named.run(kRepoPlaces);
        if (auto stop = named.stopped(asked, op_)) return err(*stop);
        if (!asked || asked->exit_code != 0) return Dirt{};
        auto lines = split_fields(asked->out, '\n');
        if (lines.size() != 3 || !lines[2].empty() || lines[0].empty() || lines[1].empty()) return Dirt{};
        RepoPlaces places{std::string(lines[0]), std::string(lines[1]), folder};
        git_folders_.push_back(places.git_dir);
        git_folders_.push_back(places.common_dir);
        bool stopped = false;
        auto sub = read_privately(base, places, op_, stopped);
        if (!sub) {
            if (stopped) return std::move(sub).take_error();
            return Dirt{};
        }
        auto inner = states(*sub, depth + 1);
        if (!inner) return std::move(inner).take_error();
        std::vector<std::string> args = {"status", "--porcelain=2", "--ignore-submodules=dirty"};
        if (!untracked) args.push_back("-uno");
        auto status = sub->git.run(args);
        if (auto stop = sub->git.stopped(status, op_)) return err(*stop);
        if (!status || status->exit_code != 0) return Dirt{};
        if (inner->empty()) return status_dirt(status->out);
        return status_dirt(fix_status(status->out, *inner));
    }

    std::string_view op_;
    std::set<std::string> seen_;

public:
    std::vector<std::string> git_folders_;
};

}  // namespace

Result<SubmoduleStates> submodule_states(const PrivateReading& repo, std::string_view op) {
    Walk walk(op);
    auto states = walk.states(repo, 0);
    if (states) states->git_folders = std::move(walk.git_folders_);
    return states;
}

}  // namespace marnel::git
