// Desktop utilities: the agent's installation check and the window translucency switch.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::utils {
std::span<const app::CommandEntry> commands();
}
