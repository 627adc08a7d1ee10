// Session hooks and the status line installed into the agent's settings; session events and status data.
#pragma once
#include <span>

#include "commands/command_entry.hpp"

namespace marnel::claude_hooks {
std::span<const app::CommandEntry> commands();
}
