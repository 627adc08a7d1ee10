// Which of the agent's project folders belongs to a terminal's working directory: what the
// terminal registry is told (pty::AgentLookup) so that the Claude command line can continue or
// resume the folder's sessions. Problems on the way are never reported: they only mean "no folder".
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pty/pty_manager.hpp"

namespace marnel::sessions {

// Backslashes to "/", trailing "/" dropped, a leading "~/" expanded with $HOME.
std::string normalize_shell_path(std::string_view path);

// The agent's folder name for a path inside WSL: a drive path C:\x becomes /mnt/c/x, then every
// "/" and "_" becomes "-".
std::string wsl_folder_name(std::string_view path);

// The project folder under `projects_dir` for `cwd`: the entry named `wanted` when there is one,
// else the first entry whose sessions-index.json records an originalPath equal to the
// normalised cwd or a parent of it.
std::optional<std::filesystem::path> find_project_folder(const std::filesystem::path& projects_dir,
                                                         std::string_view cwd, std::string_view wanted);

// The lookup with the agent's home and WSL mode of this machine.
std::optional<std::filesystem::path> find_project_folder_for(const std::optional<std::string>& cwd);

// The terminal registry's lookups on this machine: find_project_folder_for, and the WSL
// distribution of the settings.
pty::AgentLookup agent_lookup();

}  // namespace marnel::sessions
