/*
 * Registers the command that has the platform layer play the notification sound.
 */
#include "commands/system/notification.hpp"

namespace marnel::system::notification {

platform::Launch sound_command() { return {"powershell", {"-c", "[System.Media.SystemSounds]::Asterisk.Play()"}}; }

// Reports a failure to start the sound, with the platform layer's reason after the prefix; what
// happens during playback is not seen here.
Status play_notification_sound() {
    Status s = platform::start_notification_sound();
    if (!s) return err("Failed to play sound: " + s.error());
    return s;
}

namespace {

const commands::CommandEntry kCommands[] = {
    commands::bind<&play_notification_sound>("play_notification_sound"),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::system::notification
