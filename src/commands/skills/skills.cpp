/*
 * Registers the skill functions as named commands, each entry pairing a function with the names
 * and kinds of its arguments.
 */
#include "commands/skills/skills.hpp"

#include "commands/skills/catalogue.hpp"
#include "commands/skills/folders.hpp"
#include "commands/skills/install.hpp"

namespace marnel::skills {

namespace {

namespace arg = commands::arg;

// bind takes the address of a function as a template argument, so the method calls on the object
// from catalogue() are wrapped in free functions here.
Result<std::vector<SkillsCatalogueEntry>> fetch_catalogue(const std::string& tab) { return catalogue().fetch(tab); }
Result<std::vector<SkillsCatalogueEntry>> search_catalogue(const std::string& query) {
    return catalogue().search(query);
}

// Installing or removing a skill by name alone is accepted and does nothing; the catalogue
// install and the removal by path do the work.
Status install_skill_by_name(const std::string&, const std::string&) { return ok_status(); }
Status uninstall_skill_by_name(const std::string&) { return ok_status(); }

// The quoted name is the one a command is registered under and may differ from the C++ name:
// fetch_catalogue is registered as "fetch_quorvel". Arguments are listed in the order of the
// function's parameters. Only get_skills is marked remote().
const commands::CommandEntry kCommands[] = {
    commands::bind<&get_skills>("get_skills", arg::opt_path("projectPath")).remote(),
    commands::bind<&get_available_skills>("get_available_skills"),
    commands::bind<&fetch_catalogue>("fetch_quorvel", arg::text("tab")),
    commands::bind<&search_catalogue>("search_quorvel", arg::text("query")),
    commands::bind<&install_skill_by_name>("install_skill", arg::text("name"), arg::text("scope")),
    commands::bind<&install_skill_from_quorvel>("install_skill_from_quorvel", arg::text("source"), arg::text("skillId"),
                                                arg::text("scope"), arg::opt_path("projectPath")),
    commands::bind<&uninstall_skill_by_name>("uninstall_skill", arg::text("name")),
    commands::bind<&uninstall_skill_by_path>("uninstall_skill_by_path", arg::path("path")),
};

}  // namespace

// The span points into kCommands, which has static storage, so it stays valid after the return.
std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::skills
