// Hook listing and the skill source list.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::hooks {
std::span<const app::CommandEntry> commands();
}
