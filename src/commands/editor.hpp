// Opening a file in the user's external editor.
#pragma once
#include <span>

#include "app/dispatcher.hpp"

namespace marnel::editor {
std::span<const app::CommandEntry> commands();
}
