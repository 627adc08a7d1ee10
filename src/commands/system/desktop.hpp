// Desktop utilities: whether the Claude Code tool is installed, the window translucency switch
// (which changes nothing on this platform's window), and the line that says when the kernel
// cannot confine the repositories' git.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/base/command_entry.hpp"

namespace marnel::system::desktop {

// The installer's and the package manager's locations of claude.exe below the profile folder
// (USERPROFILE; empty when unset), in their Windows form.
std::vector<std::string> claude_install_locations(const std::string& user_profile);
// A Windows path as this host opens it: "\" separators become "/".
std::string host_path(std::string_view windows_path);
// A location that exists answers true at once; otherwise the PATH lookup decides.
bool check_claude_installed();

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::system::desktop
