#include "commands/mcp/mcp.hpp"

#include "commands/mcp/config.hpp"
#include "commands/mcp/registry.hpp"

namespace marnel::mcp {

namespace {

using commands::Answer;
using commands::CommandCtx;

Answer cmd_get_mcp_servers(CommandCtx& c) {
    auto project = c.maybe<std::string>("projectPath");
    return commands::answer(get_mcp_servers(project));
}

Answer cmd_get_available_mcp_servers(CommandCtx&) {
    std::vector<AvailableMCPServer> catalogue = {
        {"slack",
         "Connect to your Slack workspace",
         "anthropic/official",
         {{"token", "API Token", "password", true, {}}}},
    };
    return rec::to_ordered(catalogue);
}

Answer cmd_fetch_mcp_registry(CommandCtx& c) {
    auto search = c.maybe<std::string>("search");
    return commands::answer(fetch_mcp_registry(search));
}

Answer cmd_install_mcp_server(CommandCtx& c) {
    auto name = c.value<std::string>("name");
    auto config = c.value<MCPServerConfig>("config");
    auto scope = c.value<std::string>("scope");
    auto project = c.maybe<std::string>("projectPath");
    return commands::answer(install_mcp_server(name, config, scope, project));
}

Answer cmd_uninstall_mcp_server(CommandCtx& c) {
    auto name = c.value<std::string>("name");
    auto project = c.maybe<std::string>("projectPath");
    return commands::answer(uninstall_mcp_server(name, project));
}

// Live connections are not managed by the app: these three point the caller to the commands
// that edit the configuration instead.
Answer cmd_connect_mcp_server(CommandCtx& c) {
    auto name = c.value<std::string>("name");
    return err("connect_mcp_server is not implemented. Use install_mcp_server to add '" + name + "' to config.");
}

Answer cmd_disconnect_mcp_server(CommandCtx& c) {
    auto name = c.value<std::string>("name");
    return err("disconnect_mcp_server is not implemented. Use uninstall_mcp_server to remove '" + name +
               "' from config.");
}

Answer cmd_update_mcp_server_config(CommandCtx& c) {
    auto name = c.value<std::string>("name");
    return err("update_mcp_server_config is not implemented. Use install_mcp_server to update config for '" + name +
               "'.");
}

const commands::CommandEntry kCommands[] = {
    {"get_mcp_servers", &cmd_get_mcp_servers, {commands::arg::opt_path("projectPath")}, "get_mcp_servers"},
    {"get_available_mcp_servers", &cmd_get_available_mcp_servers},
    {"fetch_mcp_registry", &cmd_fetch_mcp_registry, {commands::arg::opt_text("search")}, "fetch_mcp_registry"},
    {"install_mcp_server",
     &cmd_install_mcp_server,
     {commands::arg::text("name"), commands::arg::record<MCPServerConfig>("config"), commands::arg::text("scope"),
      commands::arg::opt_path("projectPath")},
     "install_mcp_server"},
    {"uninstall_mcp_server",
     &cmd_uninstall_mcp_server,
     {commands::arg::text("name"), commands::arg::opt_path("projectPath")},
     "uninstall_mcp_server"},
    {"connect_mcp_server",
     &cmd_connect_mcp_server,
     {commands::arg::text("name"), commands::arg::required<rec::Object>("config")}},
    {"disconnect_mcp_server", &cmd_disconnect_mcp_server, {commands::arg::text("name")}},
    {"update_mcp_server_config",
     &cmd_update_mcp_server_config,
     {commands::arg::text("name"), commands::arg::required<rec::Object>("config")}},
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::mcp
