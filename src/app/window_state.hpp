// The saved size, position and state of the app's windows in ".window-state.json" (under the
// user's configuration folder, in a folder named by the app's identifier), keyed by label.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/window.hpp"
#include "support/result.hpp"

namespace marnel::app {

using WindowState = platform::WindowState;

// $XDG_CONFIG_HOME (else $HOME/.config) / <identifier> / .window-state.json
std::optional<std::filesystem::path> window_state_file();

// Every readable entry of the file; a missing or broken file, or a broken entry, gives none.
std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file);

// Writes one window's entry, keeping the other labels' entries.
Status save_window_state(const std::filesystem::path& file, const std::string& label, const WindowState& state);

}  // namespace marnel::app
