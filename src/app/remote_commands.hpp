// The remote access server's commands: start, stop and describe it.
#pragma once
#include <span>

#include "commands/command_entry.hpp"

namespace marnel::remote {
std::span<const app::CommandEntry> commands();
}
