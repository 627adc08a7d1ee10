// MCP server configuration.
#pragma once
#include <span>

#include "commands/command_entry.hpp"

namespace marnel::mcp {
// Views a static table, so the span stays valid after return.
std::span<const app::CommandEntry> commands();
}
