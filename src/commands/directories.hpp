// A project's additional directories.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::directories {
std::span<const app::CommandEntry> commands();
}
