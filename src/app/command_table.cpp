// The 83 commands. Every module contributes its commands through commands(), and a layer above
// the app its own through add_commands.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/pty_commands.hpp"
#include "commands/git/git.hpp"
#include "commands/hooks/hooks.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/settings/config.hpp"
#include "commands/settings/directories.hpp"
#include "commands/settings/hook_list.hpp"
#include "commands/settings/permissions.hpp"
#include "commands/settings/plugins.hpp"
#include "commands/skills/agents.hpp"
#include "commands/skills/skills.hpp"
#include "commands/system/capture.hpp"
#include "commands/system/desktop.hpp"
#include "commands/system/editor.hpp"
#include "commands/system/filesystem.hpp"
#include "commands/system/notification.hpp"
#include "commands/teams/teams.hpp"

namespace marnel::app {

Result<std::vector<commands::CommandEntry>> build_command_table(std::span<const commands::CommandEntry> added) {
    std::map<std::string_view, commands::CommandEntry> by_name;
    const std::span<const commands::CommandEntry> modules[] = {
        // application shell
        system::filesystem::commands(),
        system::editor::commands(),
        system::notification::commands(),
        system::capture::commands(),
        system::desktop::commands(),
        // settings
        settings::config::commands(),
        // sessions, terminals, hook bridge
        sessions::commands(),
        app::terminal_commands(),
        hooks::commands(),
        settings::hook_list::commands(),
        // git, MCP, skills and project settings
        git::commands(),
        mcp::commands(),
        skills::commands(),
        skills::agents::commands(),
        teams::commands(),
        settings::plugins::commands(),
        settings::permissions::commands(),
        settings::directories::commands(),
        // the layers above: the remote access server
        added,
    };
    // Two entries of one name would leave one of them unreachable, whichever came later winning.
    for (auto module : modules)
        for (const auto& e : module)
            if (!by_name.emplace(e.name, e).second) return err("Command " + std::string(e.name) + " is declared twice");
    std::vector<commands::CommandEntry> out;
    for (auto& [_, e] : by_name) out.push_back(e);
    return out;
}

}  // namespace marnel::app
