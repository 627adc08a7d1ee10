// Commands whose bodies are not built yet: they decode their arguments as their owners define
// them, then answer "{name} is not built yet". A module that builds a command overrides its
// entry here by registering the same name.
#pragma once
#include <vector>

#include "commands/command_entry.hpp"

namespace marnel::app {
std::vector<CommandEntry> pending_commands();
}
