// marnel-contract FILE: writes the contract the back end offers the page (app/contract.hpp) to
// FILE, for the page's check. The answers below are the one list of what each command gives
// back; the records the page receives and sends are the ones these and the arguments reach.
#include <fstream>
#include <iostream>

#include "app/contract.hpp"
#include "app/dispatcher.hpp"
#include "commands/git/branches.hpp"
#include "commands/git/changes.hpp"
#include "commands/git/log.hpp"
#include "commands/git/runner.hpp"
#include "commands/git/status.hpp"
#include "commands/git/worktrees.hpp"
#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "commands/hooks/status_data.hpp"
#include "commands/mcp/config.hpp"
#include "commands/mcp/registry.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/settings/config.hpp"
#include "commands/settings/directories.hpp"
#include "commands/settings/hook_list.hpp"
#include "commands/settings/permissions.hpp"
#include "commands/settings/plugins.hpp"
#include "commands/skills/agents.hpp"
#include "commands/skills/catalogue.hpp"
#include "commands/skills/folders.hpp"
#include "commands/skills/install.hpp"
#include "commands/system/capture.hpp"
#include "commands/system/editor.hpp"
#include "commands/system/filesystem.hpp"
#include "commands/system/notification.hpp"
#include "commands/teams/teams.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_server.hpp"

using namespace marnel;
using app::answer;
using app::Nothing;

namespace {

namespace hk = hooks;
namespace st = settings;

const app::AnswerDecl kAnswers[] = {
    // application shell
    answer<bool>("check_directory_exists"),
    answer<bool>("check_file_exists"),
    answer<bool>("is_directory"),
    answer<bool>("is_image_file"),
    answer("copy_image_to_clipboard", &system::filesystem::copy_image_to_clipboard),
    answer("open_in_editor", &system::editor::open_in_editor),
    answer("play_notification_sound", &system::notification::play_notification_sound),
    answer("start_native_capture", &system::capture::start_native_capture),
    answer<bool>("check_claude_installed"),
    answer<Nothing>("set_window_vibrancy"),
    // settings
    answer("get_config", &st::config::get_config),
    answer("set_config", &st::config::set_config),
    answer("get_shell_config", &st::config::get_shell_config),
    answer("set_shell_config", &st::config::set_shell_config),
    answer("get_model", &st::config::get_model),
    answer("get_current_project_path", &st::config::get_current_project_path),
    answer<st::config::DoctorResult>("run_doctor"),
    // sessions and terminals
    answer("get_sessions", &sessions::get_sessions),
    answer<Nothing>("search_sessions"),
    answer("get_last_message", &sessions::get_last_message),
    answer("resume_session", &sessions::resume_session),
    answer("delete_session", &sessions::delete_session),
    answer<Nothing>("pty_spawn"),
    answer<Nothing>("pty_write"),
    answer<Nothing>("pty_resize"),
    answer<Nothing>("pty_kill"),
    answer<std::string>("pty_get_cwd"),
    answer<Nothing>("pty_set_cwd"),
    // hook bridge
    answer("setup_session_hooks", &hk::setup::setup_session_hooks),
    answer("setup_statusline", &hk::setup::setup_statusline),
    answer("read_session_event", &hk::session_events::read_session_event),
    answer("read_session_events", &hk::session_events::read_session_events),
    answer("clear_session_event", &hk::session_events::clear_session_event),
    answer("get_session_event_path_cmd", &hk::session_events::get_session_event_path),
    answer("read_status_data", &hk::status_data::read_status_data),
    answer("get_status_data_path_cmd", &hk::status_data::get_status_data_path),
    answer("save_session_status", &hk::status_data::save_session_status),
    answer("load_session_status", &hk::status_data::load_session_status),
    answer("get_hooks", &st::hook_list::get_hooks),
    answer<std::vector<st::hook_list::RepositorySource>>("get_repositories"),
    answer<Nothing>("add_repository"),
    answer<Nothing>("remove_repository"),
    // git
    answer("get_git_status", &git::get_git_status),
    answer("get_git_branches", &git::get_git_branches),
    answer("get_git_commits", &git::get_git_commits),
    answer<git::GitDiff>("get_git_diff"),
    answer("get_git_worktrees", &git::get_git_worktrees),
    answer("git_commit", &git::git_commit),
    answer("git_push", &git::git_push),
    answer("create_git_worktree", &git::create_git_worktree),
    answer("delete_git_worktree", &git::delete_git_worktree),
    // MCP
    answer("get_mcp_servers", &mcp::get_mcp_servers),
    answer<std::vector<mcp::AvailableMCPServer>>("get_available_mcp_servers"),
    answer("fetch_mcp_registry", &mcp::fetch_mcp_registry),
    answer("install_mcp_server", &mcp::install_mcp_server),
    answer("uninstall_mcp_server", &mcp::uninstall_mcp_server),
    answer<Nothing>("connect_mcp_server"),
    answer<Nothing>("disconnect_mcp_server"),
    answer<Nothing>("update_mcp_server_config"),
    // skills, agents, teams, plugins, permissions, directories
    answer("get_skills", &skills::get_skills),
    answer<std::vector<skills::SkillInfo>>("get_available_skills"),
    answer<std::vector<skills::SkillsCatalogueEntry>>("fetch_quorvel"),
    answer<std::vector<skills::SkillsCatalogueEntry>>("search_quorvel"),
    answer<Nothing>("install_skill"),
    answer("install_skill_from_quorvel", &skills::install_skill_from_quorvel),
    answer<Nothing>("uninstall_skill"),
    answer("uninstall_skill_by_path", &skills::uninstall_skill_by_path),
    answer("get_agents", &skills::agents::get_agents),
    answer("get_teams_directory_path", &teams::get_teams_directory_path),
    answer("list_agent_teams", &teams::list_agent_teams),
    answer("read_team_config", &teams::read_team_config),
    answer("read_team_tasks", &teams::read_team_tasks),
    answer("scan_team_inboxes", &teams::scan_team_inboxes),
    answer<app::MapOf<teams::AgentTeamInfo>>("scan_all_teams"),
    answer("get_plugins", &st::plugins::get_plugins),
    answer("get_permissions", &st::permissions::get_permissions),
    answer<std::vector<st::directories::DirectoryInfo>>("get_directories"),
    answer("add_directory", &st::directories::add_directory),
    answer("remove_directory", &st::directories::remove_directory),
    // remote access
    answer<remote::RemoteServerInfo>("start_remote_server"),
    answer<Nothing>("stop_remote_server"),
    answer<std::optional<remote::RemoteServerInfo>>("get_remote_server_info"),
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: marnel-contract FILE\n";
        return 2;
    }
    app::add_commands(remote::commands());
    auto contract = app::describe_contract(app::command_table(), kAnswers);
    if (!contract) {
        std::cerr << "marnel-contract: " << contract.error() << "\n";
        return 1;
    }
    // One line for each command and each record, so a change reads as a change of that line.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "{";
    const char* part_sep = "\n";
    for (const auto& [part, entries] : contract.value().items()) {
        out << part_sep << json::Ordered(part).dump() << ": {";
        const char* sep = "\n  ";
        for (const auto& [name, value] : entries.items()) {
            out << sep << json::Ordered(name).dump() << ": " << value.dump();
            sep = ",\n  ";
        }
        out << "\n}";
        part_sep = ",\n";
    }
    out << "\n}\n";
    out.close();
    if (!out) {
        std::cerr << "marnel-contract: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
