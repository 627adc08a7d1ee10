/*
 * Answers its one command by starting the notification sound through the platform layer and
 * passing the Status on, a failure with a prefix to its text.
 */
#include "commands/notification.hpp"

namespace marnel::notification {

platform::Launch sound_command() {
    return {"powershell", {"-c", "[System.Media.SystemSounds]::Asterisk.Play()"}};
}

Status play_notification_sound() {
    Status s = platform::start_notification_sound();
    if (!s) return err("Failed to play sound: " + s.error());
    return s;
}

namespace {

app::Answer cmd_play_notification_sound(app::CommandCtx&) { return app::answer(play_notification_sound()); }

// Static storage, so the span that commands() returns stays valid.
const app::CommandEntry kCommands[] = {
    {"play_notification_sound", &cmd_play_notification_sound},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::notification
