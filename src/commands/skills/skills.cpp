#include "commands/skills/skills.hpp"

#include "commands/skills/catalogue.hpp"
#include "commands/skills/folders.hpp"
#include "commands/skills/install.hpp"

namespace marnel::skills {

namespace {

using commands::Answer;
using commands::CommandCtx;

Answer cmd_get_skills(CommandCtx& c) {
    auto project = c.maybe<std::string>("projectPath");
    return commands::answer(get_skills(project));
}

Answer cmd_get_available_skills(CommandCtx&) { return rec::to_ordered(get_available_skills()); }

Answer cmd_fetch_quorvel(CommandCtx& c) {
    auto tab = c.value<std::string>("tab");
    return commands::answer(catalogue().fetch(tab));
}

Answer cmd_search_quorvel(CommandCtx& c) {
    auto query = c.value<std::string>("query");
    return commands::answer(catalogue().search(query));
}

Answer cmd_install_skill_from_quorvel(CommandCtx& c) {
    auto source = c.value<std::string>("source");
    auto skill_id = c.value<std::string>("skillId");
    auto scope = c.value<std::string>("scope");
    auto project = c.maybe<std::string>("projectPath");
    return commands::answer(install_skill_from_quorvel(source, skill_id, scope, project));
}

Answer cmd_uninstall_skill_by_path(CommandCtx& c) {
    auto path = c.value<std::string>("path");
    return commands::answer(uninstall_skill_by_path(path));
}

// Installing or removing a skill by name alone is accepted and does nothing; the catalogue
// install and the removal by path do the work.
Answer cmd_install_skill(CommandCtx&) { return json::Ordered(nullptr); }

Answer cmd_uninstall_skill(CommandCtx&) { return json::Ordered(nullptr); }

const commands::CommandEntry kCommands[] = {
    {"get_skills", &cmd_get_skills, {commands::arg::opt_path("projectPath")}, "get_skills"},
    {"get_available_skills", &cmd_get_available_skills},
    {"fetch_quorvel", &cmd_fetch_quorvel, {commands::arg::text("tab")}},
    {"search_quorvel", &cmd_search_quorvel, {commands::arg::text("query")}},
    {"install_skill", &cmd_install_skill, {commands::arg::text("name"), commands::arg::text("scope")}},
    {"install_skill_from_quorvel",
     &cmd_install_skill_from_quorvel,
     {commands::arg::text("source"), commands::arg::text("skillId"), commands::arg::text("scope"),
      commands::arg::opt_path("projectPath")}},
    {"uninstall_skill", &cmd_uninstall_skill, {commands::arg::text("name")}},
    {"uninstall_skill_by_path", &cmd_uninstall_skill_by_path, {commands::arg::path("path")}},
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::skills
