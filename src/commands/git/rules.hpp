// What each git child of the app may reach. A reading call (status, branches, history, the change
// set, the worktree listing) is the app's doing: the kernel (platform/confine.hpp) holds its git
// to the project's work tree, its git folders in the layouts git makes (layout.hpp), the private
// git folder (its only place to write), git's installation and the system, and the user's own git
// config with the files and programs it names; and the app refuses, before git starts, a call
// whose repository names a file outside the project for git to read. A call that acts (commit,
// push, a worktree's making or removal) is the user's doing: git runs unconfined, as the user's
// own git would, once the repository's layout is checked.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/git/layout.hpp"
#include "platform/confine.hpp"
#include "support/result.hpp"

namespace marnel::git {

// `read`: the app's own reading of the repository. `act`: a call the user made that changes the
// repository or its remote.
enum class GitAccess { read, act };

// The access of every git call made on this thread while it lives (reading when there is none).
class GitCallAccess {
public:
    explicit GitCallAccess(GitAccess access);
    ~GitCallAccess();
    GitCallAccess(const GitCallAccess&) = delete;
    GitCallAccess& operator=(const GitCallAccess&) = delete;

private:
    GitAccess before_;
};

// Whether git calls made on this thread now act for the user.
bool acting_for_user();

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

// What one child is started with: the kernel's rules (none where the kernel has no confinement,
// and for a call that acts), and the layout they were made from. An error, naming the folder or
// file, when the repository leads git outside the project.
struct ChildRules {
    std::optional<platform::Confinement> confinement;
    RepoLayout layout;
};
Result<ChildRules> git_child_rules(const GitChild& child);

// The first line of git's error output that tells of a read, write or start the kernel's rules
// refused ("... Permission denied"), cut to a readable length; none when there is none. git warns
// of some refusals and goes on as if the file were not there, so a confined call whose child was
// refused fails with that line instead of answering as if nothing were there. A refusal the app
// itself meets too (a folder the user cannot read) is git's own warning, as in a terminal: the
// path the line names, taken from each of `folders` when relative, is tried by `readable`.
std::optional<std::string> refused_access(std::string_view err, const std::vector<std::string>& folders,
                                          bool (*readable)(const std::string& path));
// The app's own try of a path named in such a line.
bool app_can_read(const std::string& path);

// A test seam: true makes the app give git the repository's program keys (filters, textconv,
// the file-system monitor) as a repository holds them, so a test shows what confinement alone
// keeps from running.
void set_repository_programs_kept_for_tests(bool kept);
bool repository_programs_kept_for_tests();

}  // namespace marnel::git
