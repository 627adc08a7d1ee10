// Host forms of the desktop programs the commands name: the file manager that reveals a file
// (`explorer /select,`), the system notification sound (a PowerShell one-liner) and the program
// lists both are built from. Programs are started with argument lists and left running.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace marnel::platform {

// A program and its arguments, each argument passed on as one argv entry.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};

// `explorer /select,<path>` on this host: the file manager opened on the folder that holds the
// path (a path without a folder part lies in the current folder).
Launch host_reveal(const std::string& path);
Status reveal_in_file_manager(const std::string& path);

// The notification sound on this host: a sound-theme file played by the first of paplay /
// pw-play found on PATH, else canberra-gtk-play by event id. Nullopt: nothing can play it.
// `data_dirs` is the XDG data search path ($XDG_DATA_DIRS's absolute entries, or its default).
std::optional<Launch> host_sound_player(const std::vector<std::filesystem::path>& data_dirs);
std::vector<std::filesystem::path> xdg_data_dirs();
// Started and not waited for; fails only when no player can be started.
Status start_notification_sound();

}  // namespace marnel::platform
