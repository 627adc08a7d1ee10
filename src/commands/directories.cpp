/*
 * Supplies an empty command table, so no command comes from here.
 */
#include "commands/directories.hpp"

namespace marnel::directories {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::directories
