// Git integration: status, branches, log, worktrees, diff, commit, push.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::git {
std::span<const app::CommandEntry> commands();
}
