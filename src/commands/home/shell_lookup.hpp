// Whether WSL mode is on, which distribution is configured, and where a distribution mounts
// the Windows drives. Read from ~/.marnel/shell.json, then key by key from the older
// ~/.marnel/config.json; never fails, nothing cached.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "support/file_read.hpp"
#include "support/json.hpp"

namespace marnel::home {

// The app's own settings files (config.*.json, shell.json, config.json) are read up to this size.
inline constexpr uint64_t kSettingsFileLimit = kGrowingFileLimit;

std::optional<json::Value> read_shell_json();
std::optional<json::Value> read_config_json();
bool is_wsl_default_shell();
bool mcp_install_uses_wsl();
std::optional<std::string> load_wsl_distro();
// "/mnt/host" or "/mnt".
std::string wsl_has_host_mount(const std::string& distro);

}  // namespace marnel::home
