/*
 * An empty span: no plugin command is registered from here.
 */
#include "commands/plugins.hpp"

namespace marnel::plugins {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::plugins
