/*
 * Contributes no commands: the table it hands back is empty.
 */
#include "commands/capture.hpp"

namespace marnel::capture {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::capture
