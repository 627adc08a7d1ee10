/*
 * Hands the dispatcher an empty table, so this module adds no commands.
 */
#include "commands/agent_teams.hpp"

namespace marnel::agent_teams {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::agent_teams
