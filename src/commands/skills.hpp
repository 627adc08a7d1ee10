// Skills: listing, the catalogue, install and removal.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::skills {
std::span<const app::CommandEntry> commands();
}
