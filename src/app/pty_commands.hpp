// The terminal commands (pty_*), reaching the shared PtyManager through the application handle.
#pragma once
#include <span>

#include "commands/command_entry.hpp"

namespace marnel::pty {
std::span<const app::CommandEntry> commands();
}
