/*
 * Answers whether the claude program is present, switches the window's translucency and hands out
 * the confinement notice. The presence check tries fixed locations under the profile folder before
 * it searches PATH. The other two commands pass straight through to the window object and the
 * platform layer.
 */
#include "commands/system/desktop.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/utf.hpp"

namespace marnel::system::desktop {

std::vector<std::string> claude_install_locations(const std::string& user_profile) {
    return {user_profile + "\\AppData\\Local\\Programs\\claude\\claude.exe",
            user_profile + "\\AppData\\Local\\Microsoft\\WinGet\\Links\\claude.exe"};
}

// "C:\Users\x" becomes "C:/Users/x": the drive letter stays, and text without a backslash comes
// back unchanged.
std::string host_path(std::string_view windows_path) {
    std::string out(windows_path);
    for (char& ch : out)
        if (ch == '\\') ch = '/';
    return out;
}

bool check_claude_installed() {
    const char* v = std::getenv("USERPROFILE");
    // An unset USERPROFILE and one that is not UTF-8 both count as empty, so the first location
    // tried then begins with "/AppData/Local".
    std::string profile = v && utf::is_valid_utf8(v) ? v : "";
    for (const auto& loc : claude_install_locations(profile)) {
        struct stat st {};
        if (::stat(host_path(loc).c_str(), &st) == 0) return true;
    }
    // The host form of `where claude`: a search of PATH.
    return platform::find_on_path("claude").has_value();
}

namespace {

Status set_window_vibrancy(commands::CommandCtx& c, const bool& enabled) {
    // Without a window the switch is skipped and the command still succeeds.
    if (c.app().window) c.app().window->set_vibrancy(enabled);
    return ok_status();
}

// The settings dialog shows it. The remote client's fixed set of commands does not hold it.
std::string get_confinement_notice() { return platform::confinement_notice(); }

const commands::CommandEntry kCommands[] = {
    commands::bind<&check_claude_installed>("check_claude_installed"),
    commands::bind<&set_window_vibrancy>("set_window_vibrancy", commands::arg::flag("enabled")),
    commands::bind<&get_confinement_notice>("get_confinement_notice"),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::system::desktop
