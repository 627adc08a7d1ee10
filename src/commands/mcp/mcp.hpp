// MCP server configuration.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"

namespace marnel::mcp {
// The span does not own its entries; their storage must outlive it.
std::span<const commands::CommandEntry> commands();
}
