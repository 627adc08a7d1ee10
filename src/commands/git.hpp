// Git integration: status, branches, history with lanes, the change set, commit and push, and
// worktrees. Each command's body is a plain function of its module (git_*.hpp), callable from
// the remote side as well; this table decodes the page's arguments and calls them.
#pragma once
#include <span>

#include "commands/command_entry.hpp"
#include "commands/git_branches.hpp"
#include "commands/git_changes.hpp"
#include "commands/git_log.hpp"
#include "commands/git_runner.hpp"
#include "commands/git_status.hpp"
#include "commands/git_worktrees.hpp"

namespace marnel::git {
std::span<const app::CommandEntry> commands();
}
