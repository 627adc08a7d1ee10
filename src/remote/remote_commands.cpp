/*
 * Binds three command names to functions that act on the process's one server slot. Starting and
 * describing both answer through one helper that turns the server's info into JSON, while stopping
 * answers with a bare status. The table is static, so the span handed out stays valid.
 */
#include "remote/remote_commands.hpp"

#include "remote/remote_server.hpp"
#include "support/secure_random.hpp"

namespace marnel::remote {

namespace {

using commands::Built;
using commands::CommandCtx;

// The answer carries the token to the desktop interface; the copies held here are wiped.
std::optional<Built<RemoteServerInfo>> info_answer(std::optional<RemoteServerInfo> info) {
    if (!info) return std::nullopt;
    // Must come before the wipe, as the JSON takes the token from `info`.
    Built<RemoteServerInfo> b{to_json(*info)};
    wipe(info->token);
    return b;
}

Result<Built<RemoteServerInfo>> start_remote_server(CommandCtx& c, const std::optional<uint16_t>& port) {
    auto r = server_slot().start(c.app_handle(), port);
    if (!r) return std::move(r).take_error();
    return *info_answer(std::move(r).value());
}

Status stop_remote_server() {
    server_slot().stop();
    return ok_status();
}

// None when the slot has no info to give.
std::optional<Built<RemoteServerInfo>> get_remote_server_info() { return info_answer(server_slot().info()); }

const commands::CommandEntry kCommands[] = {
    commands::bind<&start_remote_server>("start_remote_server", commands::arg::optional<uint16_t>("port")),
    commands::bind<&stop_remote_server>("stop_remote_server"),
    commands::bind<&get_remote_server_info>("get_remote_server_info"),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::remote
