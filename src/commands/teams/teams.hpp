// Agent teams: the teams folder of the Claude home, its team folders, and each team's config,
// tasks and inboxes, read only (the folder itself is created when its path is asked for).
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "commands/teams/files.hpp"

namespace marnel::teams {

struct TeamInbox {
    std::string name;
    std::optional<std::string> color;
    static constexpr std::string_view record_name = "TeamInbox";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("name", &TeamInbox::name), rec::opt("color", &TeamInbox::color));
    }
};

// A team name is one plain folder name: "", ".", "..", and names holding "/", "\" or NUL are
// refused with "Invalid team name: {name}" before any path is formed; control characters of
// the name are shown there as escapes ("\u{0}").
Status check_team_name(const std::string& team_name);

Result<std::string> get_teams_directory_path();
Result<std::vector<std::string>> list_agent_teams();
Result<std::optional<AgentTeamInfo>> read_team_config(const std::string& team_name);
Result<std::vector<AgentTeamTask>> read_team_tasks(const std::string& team_name);
Result<std::vector<TeamInbox>> scan_team_inboxes(const std::string& team_name);
// Every team folder's config, keyed by the folder's name (in byte order of the names); a team
// whose config is missing or does not read is left out.
Result<json::Ordered> scan_all_teams();

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::teams
