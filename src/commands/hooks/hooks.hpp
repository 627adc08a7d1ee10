// Session hooks and the status line installed into the agent's settings; session events and status data.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"

namespace marnel::hooks {
std::span<const commands::CommandEntry> commands();
}
