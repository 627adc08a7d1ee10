// The interactive screen capture: runs the capture tool with an argument list (never through a
// script string) into ~/.marnel/captures and answers the file it wrote.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "commands/base/command_entry.hpp"
#include "platform/desktop.hpp"

namespace marnel::system::capture {

// "capture_<ms>.png".
std::string capture_file_name(int64_t unix_millis);
// The capture tool's program line for the capture path.
platform::Launch capture_command(const std::string& capture_path);
// Errors: "Could not find home directory", "Failed to create captures directory: {e}",
// "Failed to run screencapture: {e}", "Capture cancelled".
Result<std::string> start_native_capture();

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::system::capture
