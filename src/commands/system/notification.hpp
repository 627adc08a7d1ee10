// The notification sound: started on the host's sound player and never waited for.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"
#include "platform/desktop.hpp"

namespace marnel::system::notification {

// The program line the sound is described by (a PowerShell one-liner); on this host the
// platform layer plays the sound theme's notification sound instead.
platform::Launch sound_command();
Status play_notification_sound();

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::system::notification
