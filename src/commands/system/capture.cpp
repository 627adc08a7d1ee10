/*
 * Takes an interactive screenshot with an outside tool and answers the path of the PNG. The
 * captures folder is created first, and the file is named after the current time in milliseconds.
 * Once the tool has run, the presence of the file decides between success and a cancelled capture.
 */
#include "commands/system/capture.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "support/atomic_file.hpp"
#include "support/home_folders.hpp"
#include "support/utf.hpp"

namespace marnel::system::capture {

// Times before the epoch are clamped to 0, so -5 gives "capture_0.png" and no minus sign gets into
// the name.
std::string capture_file_name(int64_t unix_millis) {
    return "capture_" + std::to_string(unix_millis < 0 ? 0 : unix_millis) + ".png";
}

platform::Launch capture_command(const std::string& capture_path) {
    return {"screencapture", {"-i", "-x", capture_path}};
}

Result<std::string> start_native_capture() {
    auto data = marnel_data_dir();
    if (!data) return std::move(data).take_error();
    fs::path dir = *data / "captures";
    if (Status s = create_dirs(dir); !s) return err("Failed to create captures directory: " + s.error());
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    fs::path path = dir / capture_file_name(ms);
    // The answer is text and has to be valid UTF-8, while the tool and stat are given the native
    // path.
    std::string text = utf::lossy_utf8(path.native());
    platform::Launch tool = capture_command(path.native());
    // Waited for: the capture is interactive and the file exists only once the tool is done.
    auto ran = platform::run(tool.program, tool.args);
    if (!ran) return err("Failed to run screencapture: " + ran.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct stat st {};
    // A capture the user abandons leaves no file.
    if (::stat(path.c_str(), &st) != 0) return err("Capture cancelled");
    return text;
}

namespace {

const commands::CommandEntry kCommands[] = {
    commands::bind<&start_native_capture>("start_native_capture"),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::system::capture
