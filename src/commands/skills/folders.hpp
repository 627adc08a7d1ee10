// Skills on disk: the listing of the user's and a project's skills folders (`SkillInfo`), the
// built-in suggestion list, and the removal of one skill folder that lies below a skills folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_read.hpp"
#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::skills {

struct SkillInfo {
    std::string name;
    std::string description;
    std::string scope;  // "global" or "project"
    std::string path;
    bool installed = true;
    std::optional<std::string> repository;
    std::optional<double> rating;
    std::optional<uint64_t> downloads;

    static constexpr std::string_view record_name = "SkillInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("name", &SkillInfo::name), rec::req("description", &SkillInfo::description),
                               rec::req("scope", &SkillInfo::scope), rec::req("path", &SkillInfo::path),
                               rec::req("installed", &SkillInfo::installed),
                               rec::opt("repository", &SkillInfo::repository), rec::opt("rating", &SkillInfo::rating),
                               rec::opt("downloads", &SkillInfo::downloads));
    }
};

// A SKILL.md is read whole up to the size of the agent's other files; a larger one is listed under
// its folder's name, like one that cannot be read.
inline constexpr uint64_t kSkillFileLimit = kGrowingFileLimit;

// One skills folder: each entry that is a folder (links followed) holding something named
// SKILL.md, in listing order. Never fails; a missing or unlistable folder gives none.
std::vector<SkillInfo> scan_skill_dirs(const std::filesystem::path& folder, std::string_view scope);

// The project's skills folder as text: `projectPath`, a separator unless it ends in one, then
// ".claude/skills".
std::string project_skills_folder(std::string_view project_path);

// The user's skills (scope "global") then the project's (scope "project"): those of its skills
// folder when that lies inside the project, links followed; fails only when the Claude home
// cannot be resolved.
Result<std::vector<SkillInfo>> get_skills(const std::optional<std::string>& project_path);

// The fixed list of suggested skills.
std::vector<SkillInfo> get_available_skills();

// Deletes a skill folder with its content. The path must name an entry strictly below a skills
// folder (a folder `skills` inside `.claude` or `.agents`, compared by path component, or the
// user's own skills folder), never that folder itself. A skill that is a link loses the link
// only; links inside the folder are removed as links, never followed. The folders on the way
// are held from the check to the removal, so one swapped for a link meanwhile is never followed.
// A path that runs through a project's skills folder (`<project>/.claude/skills/...`, the
// project being the folder before the last such pair on the path, as the listing joined it, and
// not the home folder) is followed only inside that project, even one that lies inside the
// user's own skills folder or is that folder: one whose `.claude` or skills folder links out of
// it fails with "{path} leads outside the project folder, to {where}". Of such a project only an
// entry of the folder its listing reads as its skills folder is removed, whatever ".." steps or
// links inside the project lead there; a skills folder that leads to the project folder itself
// lists nothing and removes nothing.
Status uninstall_skill_by_path(const std::string& path);

}  // namespace marnel::skills
