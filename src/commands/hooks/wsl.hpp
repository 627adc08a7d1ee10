// The session hook and the status line installed inside the configured WSL distribution: the
// hook script goes into the Windows profile's ~/.marnel/hooks through the drive mount, and the
// distribution's ~/.claude/settings.json names the Windows-side bridge files.
#pragma once
#include "support/result.hpp"

namespace marnel::hooks::wsl {

Status install_wsl_session_hook();
Status install_wsl_statusline();

}  // namespace marnel::hooks::wsl
