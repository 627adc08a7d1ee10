// Agent teams: team configs, tasks and inboxes.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::agent_teams {
std::span<const app::CommandEntry> commands();
}
