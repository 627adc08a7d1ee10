// Permission rules of the user and project settings.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::permissions {
std::span<const app::CommandEntry> commands();
}
