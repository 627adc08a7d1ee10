#include "commands/skills.hpp"

namespace marnel::skills {

namespace {

using app::Answer;
using app::CommandCtx;

// Installing or removing a skill by name alone is accepted and does nothing; the catalogue
// install and the removal by path do the work.
Answer cmd_install_skill(CommandCtx& c) {
    (void)c.arg<std::string>("name");
    (void)c.arg<std::string>("scope");
    if (c.failed()) return c.arg_error();
    return json::Ordered(nullptr);
}

Answer cmd_uninstall_skill(CommandCtx& c) {
    (void)c.arg<std::string>("name");
    if (c.failed()) return c.arg_error();
    return json::Ordered(nullptr);
}

const app::CommandEntry kCommands[] = {
    {"install_skill", &cmd_install_skill, true},
    {"uninstall_skill", &cmd_uninstall_skill, true},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::skills
