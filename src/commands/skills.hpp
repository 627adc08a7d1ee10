// Skills: the command entries of the listing, the catalogue, the installer and the removal.
// The bodies are plain functions in skill_folders.hpp, skills_catalogue.hpp and
// skill_install.hpp, which the remote access server calls as well.
#pragma once
#include <span>

#include "commands/command_entry.hpp"

namespace marnel::skills {
std::span<const app::CommandEntry> commands();
}
