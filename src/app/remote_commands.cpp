/*
 * Offers an empty list, so registering from it adds no commands.
 */
#include "app/remote_commands.hpp"

namespace marnel::remote {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::remote
