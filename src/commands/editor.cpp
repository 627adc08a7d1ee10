/*
 * Returns an empty span, adding nothing to the command list.
 */
#include "commands/editor.hpp"

namespace marnel::editor {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::editor
