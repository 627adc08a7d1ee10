// File checks on the local disk (none of them ever fails: a path that cannot be examined reads
// as missing) and copying an image file to the system clipboard.
#pragma once
#include <span>
#include <string>

#include "commands/call.hpp"
#include "commands/command_entry.hpp"

namespace marnel::filesystem {

bool is_directory(const std::string& path);
// After "~/" is expanded from the home folder: an ordinary file (links followed).
bool check_file_exists(const std::string& path);
// png, jpg, jpeg, gif, webp or bmp by extension, any case; the disk is not consulted.
bool is_image_file(const std::string& path);
// "Failed to open image: {e}" / "Failed to copy image to clipboard: {e}".
Status copy_image_to_clipboard(const std::string& path, app::WindowControl* window);

std::span<const app::CommandEntry> commands();

}  // namespace marnel::filesystem
