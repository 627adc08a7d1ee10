// File checks on the local disk (none of them ever fails: a path that cannot be examined reads
// as missing) and copying an image file to the system clipboard.
#pragma once
#include <span>
#include <string>

#include "commands/base/call.hpp"
#include "commands/base/command_entry.hpp"

namespace marnel::system::filesystem {

bool is_directory(const std::string& path);
// After "~/" is expanded from the home folder: an ordinary file (links followed).
bool check_file_exists(const std::string& path);
// png, jpg, jpeg, gif, webp or bmp by extension, any case; the disk is not consulted.
bool is_image_file(const std::string& path);
// "Failed to open image: {e}" / "Failed to copy image to clipboard: {e}".
Status copy_image_to_clipboard(const std::string& path, commands::WindowControl* window);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::system::filesystem
