// The texts the hook bridge installs: hook and status-line scripts, the commands that name them
// in the agent's settings, and the sh scripts that install them inside a WSL distribution.
// Pure functions; a path is quoted for the program that reads it, a plain path is left as is.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::hooks::scripts {

// The agent events the session hook is registered for, in this order.
inline constexpr std::array<const char*, 6> kHookEvents = {"SessionStart", "SessionEnd",        "Stop",
                                                           "Notification", "PermissionRequest", "UserPromptSubmit"};

// --- quoting -------------------------------------------------------------------------------
// True when sh reads the text as one word unchanged (letters, digits, bytes >= 0x80, _-./:@%+=,).
bool is_plain_word(std::string_view s);
// Inside sh double quotes: `$`, backquote, `"` and `\` escaped, the quotes around it.
std::string sh_double_quoted(std::string_view s);
// The text as one sh word: unchanged when plain, otherwise in double quotes.
std::string sh_word(std::string_view s);
// Inside a sh single-quoted string: each `'` written as '\''.
std::string sh_single_quoted_body(std::string_view s);
// Inside a PowerShell single-quoted string: `'` and the typographic single quotes doubled.
std::string ps_single_quoted_body(std::string_view s);
// In a .cmd file: `%` doubled so that it is not taken for a variable.
std::string cmd_file_escape(std::string_view s);

std::string to_forward_slashes(std::string s);
std::string to_backslashes(std::string s);

// --- Windows -------------------------------------------------------------------------------
// session-hook.cmd for the event file's path (backslash separators); LF line ends.
std::string session_hook_cmd_script(std::string_view event_path);
// The command that registers session-hook.cmd (forward slashes); in double quotes when not plain.
std::string windows_hook_command(std::string_view script_path);
// statusline-hook.ps1 for the status file's path (backslash separators); CR LF line ends.
std::string statusline_ps1_script(std::string_view status_path);
// "powershell -NoProfile -File \"<ps1 path>\"" (forward slashes).
std::string powershell_statusline_command(std::string_view ps1_path);
// The places Git Bash is looked for, in order, before PATH is searched.
std::vector<std::string> git_bash_candidates(const std::function<std::optional<std::string>(const char*)>& getenv);
// The candidates that the PATH value gives: each ";" chunk that mentions "git" joined with bash.exe.
std::vector<std::string> git_bash_path_candidates(std::string_view path_value);

// --- POSIX (this host and WSL) ---------------------------------------------------------------
// session-hook.sh: appends its input and one line feed to the event file in one piece, under
// an flock of the event file that the reader honours.
std::string session_hook_sh_script(std::string_view event_path);
// The status line: "tee \"<status path>\" > /dev/null".
std::string tee_statusline_command(std::string_view status_path);

// --- WSL -------------------------------------------------------------------------------------
// The Windows home as the distribution sees it: "C:\Users\dev" with "/mnt" -> "/mnt/c/Users/dev".
std::string wsl_windows_home(std::string_view windows_home, std::string_view mount_root);
// "tee <status path> > /dev/null", the path as one sh word.
std::string wsl_statusline_command(std::string_view status_path);
// A script for `sh -c` and the words it reads as $1, $2, ...: what comes from outside (paths,
// the hook script, the settings entries) travels in those words alone, never in the script's
// text, so no path can end a quote or a here-document and run commands.
struct ShScript {
    std::string text;
    std::vector<std::string> args;
};
// Writes session-hook.sh and registers it in ~/.claude/settings.json. $1 the hook script's
// path, $2 its content, $3 the hook entry and $4 the fresh settings document (JSON).
ShScript wsl_session_hook_installer(std::string_view hook_path, std::string_view event_path);
// Sets the status line in ~/.claude/settings.json. $1 the status-line entry, $2 the fresh
// settings document (JSON).
ShScript wsl_statusline_installer(std::string_view status_path);

}  // namespace marnel::hooks::scripts
