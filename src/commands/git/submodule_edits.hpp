// What git would have shown of the submodules it was kept out of: a status or a diff made with
// `--ignore-submodules=dirty` is given back the submodules whose work trees hold changes, and
// loses those the configuration hides, as git shows them when it looks into them itself.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::git {

// One checked-out submodule of a repository, as the reading found it.
struct SubmoduleState {
    std::string path;         // as the index names it
    std::string object;       // the commit the index records for it, hexadecimal
    bool hidden = false;      // its ignore setting is "all": git shows nothing of it
    bool modified = false;    // its work tree or index holds changes (its submodules' included)
    bool untracked = false;   // it holds untracked files that git's status counts
    bool diff_dirty = false;  // git's diff would write its commit with "-dirty"
    bool status_dirty() const { return modified || untracked; }
};

struct SubmoduleStates {
    std::vector<SubmoduleState> subs;  // by path, in byte order
    bool quote_path = true;            // core.quotePath of the repository
    // The git folders of the submodules checked out, wherever they lie: git reads each one's
    // HEAD for the repository's own calls.
    std::vector<std::string> git_folders;
    bool empty() const { return subs.empty() && git_folders.empty(); }
};

// The path as git writes it in a status or diff line: in double quotes with C escapes when it
// holds a byte that must be quoted (bytes above 0x7f too while `quote_fully`).
std::string quoted_path(std::string_view raw, bool quote_fully);

// `git status --porcelain=v2` output (with or without --branch) with the states laid over it.
std::string fix_status(std::string_view text, const SubmoduleStates& states);

// Whether a repository whose (fixed) porcelain v2 status is `text` is dirty as git reads a
// submodule's status: changes of any kind, and untracked files.
struct Dirt {
    bool modified = false;
    bool untracked = false;
};
Dirt status_dirt(std::string_view text);

// A diff of the work tree as git prints it, with the states laid over it, passed on as it comes.
class SubmoduleDiffEdit {
public:
    using Sink = std::function<void(std::string_view)>;
    SubmoduleDiffEdit(const SubmoduleStates* states, Sink sink);
    void feed(std::string_view bytes);
    void finish();

private:
    void line(std::string_view l);
    void blocks_before(const std::string* path);

    const SubmoduleStates* states_;
    Sink sink_;
    std::string pending_;
    size_t next_ = 0;  // the next submodule (by path) not yet passed
    const SubmoduleState* current_ = nullptr;
    bool skipping_ = false;
};

}  // namespace marnel::git
