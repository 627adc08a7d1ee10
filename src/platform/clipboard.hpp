// The system clipboard: what a platform that has none answers. The GTK desktop's clipboard is
// platform/gtk/clipboard.hpp.
#pragma once

namespace marnel::platform {

inline constexpr const char* kNoClipboard =
    "The selected clipboard is not supported with the current system configuration.";

}  // namespace marnel::platform
