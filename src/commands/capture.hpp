// The screen-capture command.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::capture {
std::span<const app::CommandEntry> commands();
}
