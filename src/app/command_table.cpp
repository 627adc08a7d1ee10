// The 82 commands. Every module that builds commands contributes its entries here; a name a
// module registers replaces the pending entry of the same name.
#include <map>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/pending_commands.hpp"
#include "commands/config.hpp"
#include "commands/hooks.hpp"
#include "commands/mcp.hpp"
#include "commands/skills.hpp"

namespace marnel::app {

std::vector<CommandEntry> build_command_table() {
    std::map<std::string_view, CommandEntry> by_name;
    for (const auto& e : pending_commands()) by_name[e.name] = e;
    for (auto module : {config::commands(), hooks::commands(), mcp::commands(), skills::commands()})
        for (const auto& e : module) by_name[e.name] = e;
    std::vector<CommandEntry> out;
    for (auto& [_, e] : by_name) out.push_back(e);
    return out;
}

}  // namespace marnel::app
