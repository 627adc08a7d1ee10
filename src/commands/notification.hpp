// The notification sound.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::notification {
std::span<const app::CommandEntry> commands();
}
