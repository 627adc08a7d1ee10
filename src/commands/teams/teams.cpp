#include "commands/teams/teams.hpp"

#include <cstdio>
#include <map>
#include <system_error>

#include "commands/home/claude_home.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::teams {

namespace fs = std::filesystem;

namespace {

// Team files grow with the team's work (inboxes keep every message), as the agent's other files
// grow with use.
constexpr uint64_t kTeamFileLimit = kGrowingFileLimit;

// "Exists" follows links; a path whose metadata cannot be read counts as missing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

Result<fs::path> teams_folder() {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    return *home / "teams";
}

Result<fs::path> team_folder(const std::string& team_name) {
    if (auto ok = check_team_name(team_name); !ok) return std::move(ok).take_error();
    auto teams = teams_folder();
    if (!teams) return teams;
    return *teams / team_name;
}

// The text of one file of a team's folder; none when it is missing. The read error otherwise.
Result<std::optional<std::string>> read_team_file(const std::string& team_name, const char* file_name) {
    auto folder = team_folder(team_name);
    if (!folder) return std::move(folder).take_error();
    fs::path file = *folder / file_name;
    if (!present(file)) return std::optional<std::string>{};
    auto text = read_text_file(file, kTeamFileLimit);
    if (!text) return std::move(text).take_error();
    return std::optional<std::string>{std::move(text).value()};
}

// Calls `visit` with each entry's path and raw name, in listing order; an entry the listing
// reports as an error ends the walk. Fails with the system's text when the folder cannot be listed.
template <class Visit>
Status each_entry(const fs::path& folder, Visit visit) {
    std::error_code ec;
    FolderListing it(folder, ec);
    if (ec) return err(error_text(ec));
    for (; it != FolderListing(); it.increment(ec)) {
        if (ec) break;
        visit(it->path(), it->path().filename().string());
    }
    return ok_status();
}

// The colour of an inbox's first message; none for a file that cannot be read or parsed, the
// error that names it for one too large to read.
Result<std::optional<std::string>> inbox_color(const fs::path& file) {
    using Color = std::optional<std::string>;
    auto text = read_text_file(file, kTeamFileLimit);
    if (!text) {
        if (is_too_large(text.error())) return std::move(text).take_error();
        return Color();
    }
    auto messages = read_inbox_file(*text);
    if (!messages || messages->empty()) return Color();
    return messages->front().color;
}

// The name as the error shows it: a control character (a NUL, a line break) written as an
// escape, so the message stays one line of plain text.
std::string shown_name(std::string_view name) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        size_t j = i;
        char32_t c = utf::next_char(name, j);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(name, i, j - i);
        }
        i = j;
    }
    return out;
}

}  // namespace

Status check_team_name(const std::string& team_name) {
    bool plain = !team_name.empty() && team_name != "." && team_name != ".." &&
                 team_name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
    if (!plain) return err("Invalid team name: " + shown_name(team_name));
    return ok_status();
}

Result<std::string> get_teams_directory_path() {
    auto teams = teams_folder();
    if (!teams) return std::move(teams).take_error();
    if (!present(*teams)) {
        std::error_code ec;
        fs::create_directories(*teams, ec);
        if (ec) return err(error_text(ec));
    }
    return utf::lossy_utf8(teams->string());
}

Result<std::vector<std::string>> list_agent_teams() {
    auto teams = teams_folder();
    if (!teams) return std::move(teams).take_error();
    std::vector<std::string> names;
    if (!present(*teams)) return names;
    auto listed = each_entry(*teams, [&](const fs::path& p, const std::string& name) {
        if (is_dir(p) && utf::is_valid_utf8(name)) names.push_back(name);
    });
    if (!listed) return std::move(listed).take_error();
    return names;
}

Result<std::optional<AgentTeamInfo>> read_team_config(const std::string& team_name) {
    auto text = read_team_file(team_name, "config.json");
    if (!text) return std::move(text).take_error();
    if (!*text) return std::optional<AgentTeamInfo>{};
    auto team = parse_team_config(**text);
    if (!team) return err("Failed to parse team config: " + team.error());
    return std::optional<AgentTeamInfo>{std::move(team).value()};
}

Result<std::vector<AgentTeamTask>> read_team_tasks(const std::string& team_name) {
    auto text = read_team_file(team_name, "tasks.json");
    if (!text) return std::move(text).take_error();
    if (!*text) return std::vector<AgentTeamTask>{};
    // A file of neither shape (often one caught while the agent rewrites it) is no tasks.
    auto tasks = read_task_file(**text);
    if (!tasks) return std::vector<AgentTeamTask>{};
    return std::move(tasks).value();
}

Result<std::vector<TeamInbox>> scan_team_inboxes(const std::string& team_name) {
    auto folder = team_folder(team_name);
    if (!folder) return std::move(folder).take_error();
    fs::path inboxes = *folder / "inboxes";
    std::vector<TeamInbox> out;
    if (!present(inboxes)) return out;
    Status too_large = ok_status();
    auto listed = each_entry(inboxes, [&](const fs::path& p, const std::string& name) {
        size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) return;
        std::string stem = name.substr(0, dot);
        auto color = inbox_color(p);
        if (!color) {
            if (too_large) too_large = err(color.error());
            return;
        }
        out.push_back({utf::is_valid_utf8(stem) ? stem : std::string(), std::move(*color)});
    });
    if (!listed) return std::move(listed).take_error();
    if (!too_large) return std::move(too_large).take_error();
    return out;
}

Result<json::Ordered> scan_all_teams() {
    auto teams = teams_folder();
    if (!teams) return std::move(teams).take_error();
    json::Ordered out = json::Ordered::object();
    if (!present(*teams)) return out;
    std::map<std::string, AgentTeamInfo> found;
    Status too_large = ok_status();
    auto listed = each_entry(*teams, [&](const fs::path& p, const std::string& name) {
        if (!is_dir(p)) return;
        fs::path file = p / "config.json";
        if (!present(file)) return;
        auto text = read_text_file(file, kTeamFileLimit);
        if (!text) {
            // A team whose config is too large to read is there all the same.
            if (too_large && is_too_large(text.error())) too_large = err(text.error());
            return;
        }
        auto team = parse_team_config(*text);
        if (!team) return;
        found.insert_or_assign(utf::lossy_utf8(name), std::move(team).value());
    });
    if (!listed) return std::move(listed).take_error();
    if (!too_large) return std::move(too_large).take_error();
    for (const auto& [name, team] : found) out[name] = team_json(team);
    return out;
}

namespace {

namespace arg = commands::arg;
using commands::Built;

// A team and its tasks are answered in the form the teams view reads (files.hpp).
Result<std::optional<Built<AgentTeamInfo>>> team_config(const std::string& team_name) {
    auto team = read_team_config(team_name);
    if (!team) return std::move(team).take_error();
    if (!*team) return std::optional<Built<AgentTeamInfo>>{};
    return std::optional<Built<AgentTeamInfo>>{Built<AgentTeamInfo>{team_json(**team)}};
}

Result<Built<std::vector<AgentTeamTask>>> team_tasks(const std::string& team_name) {
    auto tasks = read_team_tasks(team_name);
    if (!tasks) return std::move(tasks).take_error();
    return Built<std::vector<AgentTeamTask>>{tasks_json(*tasks)};
}

Result<Built<std::map<std::string, AgentTeamInfo>>> all_teams() {
    auto teams = scan_all_teams();
    if (!teams) return std::move(teams).take_error();
    return Built<std::map<std::string, AgentTeamInfo>>{std::move(teams).value()};
}

const commands::CommandEntry kCommands[] = {
    commands::bind<&get_teams_directory_path>("get_teams_directory_path"),
    commands::bind<&list_agent_teams>("list_agent_teams"),
    commands::bind<&team_config>("read_team_config", arg::text("teamName")),
    commands::bind<&team_tasks>("read_team_tasks", arg::text("teamName")),
    commands::bind<&scan_team_inboxes>("scan_team_inboxes", arg::text("teamName")),
    commands::bind<&all_teams>("scan_all_teams"),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::teams
