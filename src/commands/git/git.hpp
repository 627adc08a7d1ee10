// Git integration: status, branches, history with lanes, the change set, commit and push, and
// worktrees. Each command's body is a plain function of its module in this folder, callable from
// the remote side as well; this table decodes the page's arguments and calls them.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"
#include "commands/git/branches.hpp"
#include "commands/git/changes.hpp"
#include "commands/git/log.hpp"
#include "commands/git/runner.hpp"
#include "commands/git/status.hpp"
#include "commands/git/worktrees.hpp"

namespace marnel::git {
std::span<const commands::CommandEntry> commands();
}
