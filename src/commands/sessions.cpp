/*
 * The span is empty, so no session command comes from here.
 */
#include "commands/sessions.hpp"

namespace marnel::sessions {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::sessions
