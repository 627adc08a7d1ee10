#include "commands/git.hpp"

namespace marnel::git {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::git
