#include "commands/claude_hooks.hpp"

namespace marnel::claude_hooks {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::claude_hooks
