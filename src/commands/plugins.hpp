// Installed plugins and their enabled state.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::plugins {
std::span<const app::CommandEntry> commands();
}
