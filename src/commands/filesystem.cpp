/*
 * Its command table is empty; callers get a zero-length span.
 */
#include "commands/filesystem.hpp"

namespace marnel::filesystem {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::filesystem
