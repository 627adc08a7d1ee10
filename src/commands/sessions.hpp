// Claude Code sessions: listing, search, last message, resume, delete.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::sessions {
std::span<const app::CommandEntry> commands();
}
