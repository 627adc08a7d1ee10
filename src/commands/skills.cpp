/*
 * Maps the skill commands' names to handlers. A handler with work to do reads its arguments from
 * the context by name, calls the plain function behind it and turns the outcome into an Answer.
 * The table near the end ties each command name to its handler and declares the arguments, so an
 * argument name has to be spelled the same in both places.
 */
#include "commands/skills.hpp"

#include "commands/skill_folders.hpp"
#include "commands/skill_install.hpp"
#include "commands/skills_catalogue.hpp"

namespace marnel::skills {

namespace {

using app::Answer;
using app::CommandCtx;

Answer cmd_get_skills(CommandCtx& c) {
    auto project = c.maybe<std::string>("projectPath");
    return app::answer(get_skills(project));
}

Answer cmd_get_available_skills(CommandCtx&) { return rec::to_ordered(get_available_skills()); }

// Goes through the one shared catalogue object, so a tab fetched by an earlier call may be
// answered from memory.
Answer cmd_fetch_quorvel(CommandCtx& c) {
    auto tab = c.value<std::string>("tab");
    return app::answer(catalogue().fetch(tab));
}

Answer cmd_search_quorvel(CommandCtx& c) {
    auto query = c.value<std::string>("query");
    return app::answer(catalogue().search(query));
}

Answer cmd_install_skill_from_quorvel(CommandCtx& c) {
    auto source = c.value<std::string>("source");
    auto skill_id = c.value<std::string>("skillId");
    auto scope = c.value<std::string>("scope");
    auto project = c.maybe<std::string>("projectPath");
    return app::answer(install_skill_from_quorvel(source, skill_id, scope, project));
}

Answer cmd_uninstall_skill_by_path(CommandCtx& c) {
    auto path = c.value<std::string>("path");
    return app::answer(uninstall_skill_by_path(path));
}

// Installing or removing a skill by name alone is accepted and does nothing; the catalogue
// install and the removal by path do the work.
Answer cmd_install_skill(CommandCtx&) {
    // A null answer and not an error; the declared name and scope are never looked at.
    return json::Ordered(nullptr);
}

Answer cmd_uninstall_skill(CommandCtx&) {
    return json::Ordered(nullptr);
}

// Optional paths here are the arguments the handlers read with maybe, and the others that are read
// go through value.
const app::CommandEntry kCommands[] = {
    {"get_skills", &cmd_get_skills, {app::arg::opt_path("projectPath")}, "get_skills"},
    {"get_available_skills", &cmd_get_available_skills},
    {"fetch_quorvel", &cmd_fetch_quorvel, {app::arg::text("tab")}},
    {"search_quorvel", &cmd_search_quorvel, {app::arg::text("query")}},
    {"install_skill", &cmd_install_skill, {app::arg::text("name"), app::arg::text("scope")}},
    {"install_skill_from_quorvel", &cmd_install_skill_from_quorvel,
     {app::arg::text("source"),
      app::arg::text("skillId"),
      app::arg::text("scope"),
      app::arg::opt_path("projectPath")}},
    {"uninstall_skill", &cmd_uninstall_skill, {app::arg::text("name")}},
    {"uninstall_skill_by_path", &cmd_uninstall_skill_by_path, {app::arg::path("path")}},
};

}  // namespace

// The span views an array of static storage, so callers may keep it.
std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::skills
