// The git program the app starts, where its own programs are, what every confined git child may
// reach of the system, and a git of the app's own (outside any repository) for the questions the
// app asks while it builds a child's rules.
#pragma once
#include <string>
#include <vector>

#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/result.hpp"

namespace marnel::git {

struct GitInstall {
    std::string program;    // the git program started, links resolved; empty: no git found
    std::string exec_path;  // its own programs' folder
    std::string prefix;     // the folder it is installed under
};

// Looked up afresh each time; git's own folder is asked once per program file as it stands.
GitInstall git_install();

// The system's folders and git's installation, read and run.
Status allow_system(platform::Confinement& rules, const GitInstall& git);

// git run with `args` from "/", outside any repository, with the user's and the system's config
// only, the files `readable` granted beside the system's where the kernel confines (unconfined
// where it cannot), within a minute and a few MiB of output, ending with the app.
Result<platform::RunOutput> run_own_git(const GitInstall& git, const std::vector<std::string>& args,
                                        const std::vector<std::string>& readable);

// What tells that files are unchanged: each path with its inode, size, times and status change.
std::string files_signature(const std::vector<std::string>& files);

}  // namespace marnel::git
