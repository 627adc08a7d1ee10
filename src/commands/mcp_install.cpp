/*
 * Both calls return a failed Status whatever their arguments, which are left unnamed because they
 * are not used; nothing is installed or removed.
 */
#include "commands/mcp_config.hpp"

namespace marnel::mcp {

Status install_mcp_server(const std::string&, const MCPServerConfig&, const std::string&,
                          const std::optional<std::string>&) {
    return err("install_mcp_server is not built yet");
}
Status uninstall_mcp_server(const std::string&, const std::optional<std::string>&) {
    return err("uninstall_mcp_server is not built yet");
}

}  // namespace marnel::mcp
