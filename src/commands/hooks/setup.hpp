// The installers of the session hook and the status line: the scripts under ~/.marnel/hooks and
// their entries in the agent's ~/.claude/settings.json (handed to the WSL installers in WSL mode).
#pragma once
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace marnel::hooks::setup {

namespace fs = std::filesystem;

// Writes ~/.marnel/hooks/session-hook.sh (executable) and answers its path.
Result<fs::path> install_session_hook_script();
// The command text that registers the hook script at `script`.
std::string hook_command_for(const fs::path& script);
Status setup_session_hooks();

// The status-line command: the tee form when Git Bash (on this host: a POSIX shell) is there,
// otherwise the PowerShell form, after writing statusline-hook.ps1.
Result<std::string> install_statusline_script(bool git_bash_found);
Result<std::string> install_statusline_script();
Status setup_statusline();

// Creates the file empty when it does not exist; an existing file is not touched.
Status create_file_if_missing(const fs::path& path);

}  // namespace marnel::hooks::setup
