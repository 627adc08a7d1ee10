// File checks and the image clipboard.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::filesystem {
std::span<const app::CommandEntry> commands();
}
