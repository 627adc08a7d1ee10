// MCP server configuration.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::mcp {
std::span<const app::CommandEntry> commands();
}
