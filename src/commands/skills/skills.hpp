// Skills: the command entries of the listing, the catalogue, the installer and the removal.
// The bodies are plain functions in folders.hpp, catalogue.hpp and
// install.hpp, which the remote access server calls as well.
#pragma once
#include <span>

#include "commands/base/command_entry.hpp"

namespace marnel::skills {
std::span<const commands::CommandEntry> commands();
}
