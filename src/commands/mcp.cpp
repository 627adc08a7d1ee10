/*
 * Answers three connection commands with an error that names the install or uninstall command to
 * use instead. Each handler reads its arguments from the context, returns the argument error if
 * one failed, and otherwise builds the message; no configuration is touched. The table at the end
 * pairs the command names with the handlers.
 */
#include "commands/mcp.hpp"

namespace marnel::mcp {

namespace {

using app::Answer;
using app::CommandCtx;

// Live connections are not managed by the app: these three point the caller to the commands
// that edit the configuration instead.
Answer cmd_connect_mcp_server(CommandCtx& c) {
    auto name = c.arg<std::string>("name");
    (void)c.arg<rec::Object>("config");
    // Checked after both reads, so a bad `config` is reported too, although its value is not used.
    if (c.failed()) return c.arg_error();
    return err("connect_mcp_server is not implemented. Use install_mcp_server to add '" + name + "' to config.");
}

Answer cmd_disconnect_mcp_server(CommandCtx& c) {
    auto name = c.arg<std::string>("name");
    if (c.failed()) return c.arg_error();
    return err("disconnect_mcp_server is not implemented. Use uninstall_mcp_server to remove '" + name +
               "' from config.");
}

Answer cmd_update_mcp_server_config(CommandCtx& c) {
    auto name = c.arg<std::string>("name");
    (void)c.arg<rec::Object>("config");
    if (c.failed()) return c.arg_error();
    return err("update_mcp_server_config is not implemented. Use install_mcp_server to update config for '" + name +
               "'.");
}

const app::CommandEntry kCommands[] = {
    {"connect_mcp_server", &cmd_connect_mcp_server, true},
    {"disconnect_mcp_server", &cmd_disconnect_mcp_server, true},
    {"update_mcp_server_config", &cmd_update_mcp_server_config, true},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::mcp
