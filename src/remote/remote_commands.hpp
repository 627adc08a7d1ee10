// The remote access server's commands: start, stop and describe the process's server. They
// reach the app's table through app::add_commands, which each program calls at its start.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"

namespace marnel::remote {
std::span<const commands::CommandEntry> commands();
}
