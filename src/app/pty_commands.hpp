// The terminal commands (pty_*), reaching the shared PtyManager through the application handle.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"

namespace marnel::app {
std::span<const commands::CommandEntry> terminal_commands();
}
