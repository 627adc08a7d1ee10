#include "commands/skills.hpp"

#include "commands/skill_folders.hpp"
#include "commands/skill_install.hpp"
#include "commands/skills_catalogue.hpp"

namespace marnel::skills {

namespace {

using app::Answer;
using app::CommandCtx;

Answer cmd_get_skills(CommandCtx& c) {
    auto project = c.opt_path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer(get_skills(project));
}

Answer cmd_get_available_skills(CommandCtx&) { return rec::to_ordered(get_available_skills()); }

Answer cmd_fetch_quorvel(CommandCtx& c) {
    auto tab = c.arg<std::string>("tab");
    if (c.failed()) return c.arg_error();
    return app::answer(catalogue().fetch(tab));
}

Answer cmd_search_quorvel(CommandCtx& c) {
    auto query = c.arg<std::string>("query");
    if (c.failed()) return c.arg_error();
    return app::answer(catalogue().search(query));
}

Answer cmd_install_skill_from_quorvel(CommandCtx& c) {
    auto source = c.arg<std::string>("source");
    auto skill_id = c.arg<std::string>("skillId");
    auto scope = c.arg<std::string>("scope");
    auto project = c.opt_path("projectPath");
    if (c.failed()) return c.arg_error();
    return app::answer(install_skill_from_quorvel(source, skill_id, scope, project));
}

Answer cmd_uninstall_skill_by_path(CommandCtx& c) {
    auto path = c.path("path");
    if (c.failed()) return c.arg_error();
    return app::answer(uninstall_skill_by_path(path));
}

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
    {"get_skills", &cmd_get_skills, true},
    {"get_available_skills", &cmd_get_available_skills, false},
    {"fetch_quorvel", &cmd_fetch_quorvel, true},
    {"search_quorvel", &cmd_search_quorvel, true},
    {"install_skill", &cmd_install_skill, true},
    {"install_skill_from_quorvel", &cmd_install_skill_from_quorvel, true},
    {"uninstall_skill", &cmd_uninstall_skill, true},
    {"uninstall_skill_by_path", &cmd_uninstall_skill_by_path, true},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::skills
