// Agents of the Claude home and of a project.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::agents {
std::span<const app::CommandEntry> commands();
}
