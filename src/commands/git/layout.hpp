// Which folders a git child pointed at a project may reach, decided by the app alone: the work
// tree git finds from the project, its git folders where they lie inside it or in one of the
// layouts git itself makes outside it (a linked worktree, a submodule's git folder, a separate
// git folder), and object stores its alternates name. What a repository's own files name beyond
// that (another repository's git folder, the home folder, "/") is refused, naming it, whatever
// the user owns: a repository is outside input, and a file in it can name anything.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::git {

struct RepoLayout {
    // Canonical paths: the work trees (the folder holding ".git" that git finds from each start),
    // the git folders accepted and the object stores the alternates name.
    std::vector<std::string> trees;
    std::vector<std::string> git_folders;
    std::vector<std::string> objects;

    // Whether a canonical path lies in one of the trees or git folders.
    bool holds(const std::string& canonical) const;
};

// Builds the layout from the folders a child starts in (`starts`: its -C folder, working folder
// and work tree), the git folders the app set for it (`named`: a GIT_DIR, the folder of a
// GIT_INDEX_FILE) and those of the submodules it reads (`submodules`). `own` is a folder of the
// app's that is no repository's (the private git folder), skipped where it is named. A FIFO or
// device met where git keeps a small file of its layout ends the build at once, naming it.
Result<RepoLayout> repository_layout(const std::vector<std::string>& starts, const std::vector<std::string>& named,
                                     const std::vector<std::string>& submodules, const std::string& own = {});

// Which of git's pointer files a text is read as. git reads each whole: a `.git` file's path is
// all that follows "gitdir: " and a `commondir` is a bare path, each to its first NUL with every
// line end at the end dropped (a second line or a leading space is part of the path); a linked
// worktree's `gitdir` drops all white space at its end.
enum class PointerFile { dot_git, commondir, gitdir };

// The path the text names, relative ones taken from `folder`; none for a text git refuses.
std::optional<std::string> linked_git_dir(std::string_view text, const std::string& folder, PointerFile kind);

// The object folders an `info/alternates` file names, as git reads the file: to its first NUL,
// an entry a line or, when it starts with a quote, git's C quoting to the closing quote (the
// character after it is passed over and what follows is the next entry); a comment runs to the
// line's end. Relative entries are taken from `objects`; a carriage return is part of a path.
std::vector<std::string> alternate_folders(std::string_view text, const std::string& objects);

// Where a path the repository names leads, resolved as the kernel resolves it for git: each link
// followed in turn, `..` taken from where the links led. `found` is false when a folder on the
// way is missing (what remains is added as written, normalised). A path that passes through /proc
// leads each process to its own folders (its working folder, its descriptors), so what the app
// finds there is not what git would: `through_proc` says so, and `path` is where it entered.
struct NamedPath {
    std::string path;
    bool found = false;
    bool through_proc = false;
};
NamedPath resolve_named(const std::string& absolute);

// `inner` is `outer` or lies below it (both canonical).
bool path_within(const std::string& inner, const std::string& outer);

}  // namespace marnel::git
