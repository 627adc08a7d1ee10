// What the kernel lets each git child reach (see platform/confine.hpp): the repository it is
// pointed at, the private git folder, git's own installation and the system's files, and the
// user's own git config with the files and programs it names. Nothing a repository holds or
// names can widen that: every right is given to a folder opened here, links refused, and
// judged by the kernel at each access.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confine.hpp"
#include "support/result.hpp"

namespace marnel::git {

// What a call may do beyond reading. `change`: commit, worktree creation and removal, which
// write the project's work tree and git folder. `push`: the network and the user's transport
// and credential programs, the repository's files read but for its record of what was pushed.
enum class GitAccess { read, change, push };

// The access of every git call made on this thread while it lives (reading when there is none);
// `writable` adds folders the call may write (a local remote a push writes to).
class GitCallAccess {
public:
    explicit GitCallAccess(GitAccess access, std::vector<std::string> writable = {});
    ~GitCallAccess();
    GitCallAccess(const GitCallAccess&) = delete;
    GitCallAccess& operator=(const GitCallAccess&) = delete;

private:
    GitAccess before_;
    std::vector<std::string> before_writable_;
};

// Where one git child is pointed: its `-C` folder, its working folder, git's variables the app
// set, a folder handed on as descriptor 3, and the private git folder it writes (-1: none).
struct GitChild {
    const std::string& project;
    const std::optional<std::string>& cwd;
    const std::map<std::string, std::optional<std::string>>& env;
    int pass_fd = -1;
    int private_fd = -1;
    // Git folders the child reads besides those it is pointed at (its submodules').
    const std::vector<std::string>* git_folders = nullptr;
};

// The rules for one git child, made afresh for each: none where the kernel has no confinement.
Result<std::optional<platform::Confinement>> git_confinement(const GitChild& child);

// The first line of git's error output that tells of a read, write or start the system refused
// ("... Permission denied"), cut to a readable length; none when there is none. git warns of
// some refusals and goes on as if the file were not there (an exclude file, an attributes
// file), so a call whose child was refused fails with that line instead of answering as if
// nothing were there.
std::optional<std::string> refused_access(std::string_view err);

// The path a `.git` file ("gitdir: <path>") names, relative ones taken from `folder`; none for
// anything else. Also the form of a `commondir` file (a bare path) when `bare_path`.
std::optional<std::string> linked_git_dir(std::string_view text, const std::string& folder, bool bare_path = false);

// The object folders an `info/alternates` file names, relative ones taken from `objects`; quoted
// and commented lines are skipped.
std::vector<std::string> alternate_folders(std::string_view text, const std::string& objects);

// A test seam: true makes the app give git the repository's program keys (filters, textconv,
// the file-system monitor) as a repository holds them, so a test shows what confinement alone
// keeps from running.
void set_repository_programs_kept_for_tests(bool kept);
bool repository_programs_kept_for_tests();

}  // namespace marnel::git
