// The 82 commands. Every module contributes its commands through commands(), and a layer above
// the app its own through add_commands.
#include <map>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/pty_commands.hpp"
#include "commands/agent_teams.hpp"
#include "commands/agents.hpp"
#include "commands/capture.hpp"
#include "commands/claude_hooks.hpp"
#include "commands/config.hpp"
#include "commands/directories.hpp"
#include "commands/editor.hpp"
#include "commands/filesystem.hpp"
#include "commands/git.hpp"
#include "commands/hooks.hpp"
#include "commands/mcp.hpp"
#include "commands/notification.hpp"
#include "commands/permissions.hpp"
#include "commands/plugins.hpp"
#include "commands/sessions.hpp"
#include "commands/skills.hpp"
#include "commands/utils.hpp"

namespace marnel::app {

std::vector<CommandEntry> build_command_table(std::span<const CommandEntry> added) {
    std::map<std::string_view, CommandEntry> by_name;
    const std::span<const CommandEntry> modules[] = {
        // application shell
        filesystem::commands(), editor::commands(), notification::commands(), capture::commands(),
        utils::commands(),
        // settings
        config::commands(),
        // sessions, terminals, hook bridge
        sessions::commands(), pty::commands(), claude_hooks::commands(), hooks::commands(),
        // git, MCP, skills and project settings
        git::commands(), mcp::commands(), skills::commands(), agents::commands(), agent_teams::commands(),
        plugins::commands(), permissions::commands(), directories::commands(),
        // the layers above: the remote access server
        added,
    };
    for (auto module : modules)
        for (const auto& e : module) by_name[e.name] = e;
    std::vector<CommandEntry> out;
    for (auto& [_, e] : by_name) out.push_back(e);
    return out;
}

}  // namespace marnel::app
