/*
 * Offers no commands: the list is an empty span.
 */
#include "commands/utils.hpp"

namespace marnel::utils {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::utils
