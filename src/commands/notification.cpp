#include "commands/notification.hpp"

namespace marnel::notification {

std::span<const app::CommandEntry> commands() { return {}; }

}  // namespace marnel::notification
