// The agent's home folder `.claude`: in the user's home, or in WSL mode inside the
// distribution's home as seen through the WSL share, falling back silently to the former.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::home {

Result<std::filesystem::path> resolve_claude_home();

// The distribution names that `wsl.exe -l -q` printed: UTF-16LE (UTF-8 when not valid
// UTF-16), white space, byte-order marks and NULs removed, empty lines dropped.
std::vector<std::string> parse_wsl_list(std::string_view bytes);
// The first listed name whose lower-cased form does not contain "docker".
std::optional<std::string> pick_wsl_distro(const std::vector<std::string>& names);

}  // namespace marnel::home
