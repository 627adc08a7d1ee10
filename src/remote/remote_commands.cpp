#include "remote/remote_commands.hpp"

#include "remote/remote_server.hpp"
#include "support/secure_random.hpp"

namespace marnel::remote {

namespace {

using commands::Answer;
using commands::CommandCtx;

// The answer carries the token to the desktop interface; the copies held here are wiped.
Answer info_answer(std::optional<RemoteServerInfo> info) {
    if (!info) return json::Ordered(nullptr);
    json::Ordered o = to_json(*info);
    wipe(info->token);
    return o;
}

Answer cmd_start_remote_server(CommandCtx& c) {
    auto port = c.maybe<uint16_t>("port");
    auto r = server_slot().start(c.app_handle(), port);
    if (!r) return std::move(r).take_error();
    return info_answer(std::move(r).value());
}

Answer cmd_stop_remote_server(CommandCtx&) {
    server_slot().stop();
    return json::Ordered(nullptr);
}

Answer cmd_get_remote_server_info(CommandCtx&) { return info_answer(server_slot().info()); }

const commands::CommandEntry kCommands[] = {
    {"start_remote_server", &cmd_start_remote_server, {commands::arg::optional<uint16_t>("port")}},
    {"stop_remote_server", &cmd_stop_remote_server},
    {"get_remote_server_info", &cmd_get_remote_server_info},
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::remote
