#include "app/pty_commands.hpp"

namespace marnel::pty {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::pty
