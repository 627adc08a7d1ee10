/*
 * Adds no commands: the table it returns is an empty span.
 */
#include "commands/agents.hpp"

namespace marnel::agents {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::agents
