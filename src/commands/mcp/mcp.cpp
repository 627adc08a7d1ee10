/*
 * Binds the MCP command names to typed functions and their argument descriptions. Listing, install
 * and removal go to the functions declared in config.hpp, while the list of available servers is
 * fixed here. The three connection commands return an error that points to install or uninstall,
 * and change nothing.
 */
#include "commands/mcp/mcp.hpp"

#include "commands/mcp/config.hpp"
#include "commands/mcp/registry.hpp"

namespace marnel::mcp {

namespace {

namespace arg = commands::arg;

// Builds the same one-entry list on each call; it reads neither the configuration nor the
// registry.
std::vector<AvailableMCPServer> available_mcp_servers() {
    return {
        {"slack",
         "Connect to your Slack workspace",
         "anthropic/official",
         {{"token", "API Token", "password", true, {}}}},
    };
}

// Live connections are not managed by the app: these three point the caller to the commands
// that edit the configuration instead.
Status connect_mcp_server(const std::string& name, const rec::Object&) {
    // The object parameter is unnamed because only the name goes into the message.
    return err("connect_mcp_server is not implemented. Use install_mcp_server to add '" + name + "' to config.");
}

Status disconnect_mcp_server(const std::string& name) {
    return err("disconnect_mcp_server is not implemented. Use uninstall_mcp_server to remove '" + name +
               "' from config.");
}

Status update_mcp_server_config(const std::string& name, const rec::Object&) {
    return err("update_mcp_server_config is not implemented. Use install_mcp_server to update config for '" + name +
               "'.");
}

// Argument descriptions stand in the order of the bound function's parameters, so change both
// together: in install_mcp_server, `name` and `scope` are both strings and easy to swap. The
// connection commands still require `config` where they take one, though they ignore its content.
const commands::CommandEntry kCommands[] = {
    commands::bind<&get_mcp_servers>("get_mcp_servers", arg::opt_path("projectPath")).remote(),
    commands::bind<&available_mcp_servers>("get_available_mcp_servers"),
    commands::bind<&fetch_mcp_registry>("fetch_mcp_registry", arg::opt_text("search")).remote(),
    commands::bind<&install_mcp_server>("install_mcp_server", arg::text("name"), arg::record<MCPServerConfig>("config"),
                                        arg::text("scope"), arg::opt_path("projectPath"))
        .remote(),
    commands::bind<&uninstall_mcp_server>("uninstall_mcp_server", arg::text("name"), arg::opt_path("projectPath"))
        .remote(),
    commands::bind<&connect_mcp_server>("connect_mcp_server", arg::text("name"), arg::required<rec::Object>("config")),
    commands::bind<&disconnect_mcp_server>("disconnect_mcp_server", arg::text("name")),
    commands::bind<&update_mcp_server_config>("update_mcp_server_config", arg::text("name"),
                                              arg::required<rec::Object>("config")),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::mcp
