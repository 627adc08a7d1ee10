/*
 * Returns an empty span, so this namespace adds no commands.
 */
#include "commands/permissions.hpp"

namespace marnel::permissions {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::permissions
