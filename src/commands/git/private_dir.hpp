// A git folder of the app's own that stands in for a repository's for one read: its config is
// the repository's own as the app read and checked it once, without any key that names a program
// or moves the repository, so nothing written into the repository's config after the check can
// add a program to the call; objects, refs, index and info are the repository's own.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"
#include "support/result.hpp"

namespace marnel::git {

// One entry of `git config --list -z --show-scope` output: scope, key as git names it (section
// and key lower-cased, subsection as written), and value (none for a key written without "=").
struct ConfigEntry {
    std::string scope;
    std::string key;
    std::optional<std::string> value;
};

// The entries of such a listing, in git's order; `scoped` false for a listing without scopes.
std::vector<ConfigEntry> parse_config_listing(std::string_view listing, bool scoped = true);

// True for a key that names a program git may run (a filter or diff driver, an external diff,
// a file-system monitor, hooks, an ssh command, aliases, a pager, ...) or that moves the
// repository or reads further files (the work tree, bareness, includes).
bool config_key_dropped(std::string_view key);

// True for a key of the user's or the system's config that a private config does not carry:
// an include (resolved already, against the file that names it and the real repository) or a
// key git reads from a repository's own config file alone (its format, extensions, bareness and
// work tree), which would count there.
bool config_key_not_carried(std::string_view key);

// The entries in git's config syntax, each value quoted so that git reads it back unchanged.
std::string config_text(const std::vector<ConfigEntry>& entries);

// The last value git would take for `key` among `entries` (none when no entry sets it).
std::optional<std::optional<std::string>> config_last(const std::vector<ConfigEntry>& entries, std::string_view key);
// git's reading of a boolean value (a key without "=" is true); `fallback` for anything else.
bool config_bool(const std::optional<std::optional<std::string>>& value, bool fallback);

// Where a repository lies, as git names it (absolute paths).
struct RepoPlaces {
    std::string git_dir;     // the repository's own git folder (a linked worktree's own one)
    std::string common_dir;  // the folder of its config, objects and refs
    std::string work_tree;
};

// The stand-in git folder, made with mode 0700 where the app can write and git never lists it:
// the first of the user's runtime folder ($XDG_RUNTIME_DIR/marnel), the app's data folder
// (~/.marnel/git), $TMPDIR and /tmp that can be written and does not lie in the repository's
// work tree. Its owner holds a lock on it while it lives and removes it with its last owner; the
// lock goes when the owner ends, however it ends, and the next folder made in that place (or
// the first in a process's life, for every place) removes each folder left unlocked.
class PrivateGitDir {
public:
    // `config` is the text of its config; HEAD is copied, the rest refers to the repository's,
    // but for the exclude file, copied with the `hidden` patterns added.
    static Result<std::shared_ptr<PrivateGitDir>> make(const RepoPlaces& places, const std::string& config,
                                                       const std::vector<std::string>& hidden = {});
    ~PrivateGitDir();
    PrivateGitDir(const PrivateGitDir&) = delete;
    PrivateGitDir& operator=(const PrivateGitDir&) = delete;

    const std::string& path() const { return path_; }
    // The folder, held (and locked) while it lives.
    int fd() const { return folder_.get(); }

private:
    PrivateGitDir(std::string path, Fd base, std::string name, Fd folder)
        : path_(std::move(path)), base_(std::move(base)), name_(std::move(name)), folder_(std::move(folder)) {}
    static Result<std::shared_ptr<PrivateGitDir>> make_in(const std::string& base, bool own, const RepoPlaces& places,
                                                          const std::string& config, const std::string& head,
                                                          const std::vector<std::string>& hidden);
    std::string path_;
    Fd base_;
    std::string name_;
    Fd folder_;  // locked
};

}  // namespace marnel::git
