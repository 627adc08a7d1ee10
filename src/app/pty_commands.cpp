#include "app/pty_commands.hpp"

#include "pty/pty_manager.hpp"

namespace marnel::app {

namespace {

using commands::Answer;
using commands::CommandCtx;
using pty::PtyManager;
using pty::SpawnRequest;

Result<PtyManager*> manager(CommandCtx& c) {
    if (!c.app().pty) return err("PtyManager not found");
    return c.app().pty.get();
}

Answer cmd_pty_spawn(CommandCtx& c) {
    SpawnRequest r;
    r.id = c.value<std::string>("id");
    r.cols = c.value<uint16_t>("cols");
    r.rows = c.value<uint16_t>("rows");
    r.cwd = c.maybe<std::string>("cwd");
    r.args = c.maybe<std::vector<std::string>>("args");
    r.session_id = c.maybe<std::string>("sessionId");
    r.default_shell = c.maybe<std::string>("defaultShell");
    r.enable_agent_teams = c.maybe<bool>("enableAgentTeams").value_or(false);
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return commands::answer((*m)->spawn(c.app().page, r));
}

Answer cmd_pty_write(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto data = c.value<std::string>("data");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    // Answered when the terminal has taken the bytes: a child that does not read holds no
    // worker meanwhile.
    auto reply = c.take_reply();
    (*m)->write(id, std::move(data), [reply](Status s) {
        if (s) reply->resolve("null");
        else reply->reject(s.error());
    });
    return json::Ordered(nullptr);
}

Answer cmd_pty_resize(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto cols = c.value<uint16_t>("cols");
    auto rows = c.value<uint16_t>("rows");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return commands::answer((*m)->resize(id, cols, rows));
}

Answer cmd_pty_kill(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    // Answered once the terminal's processes have ended: waiting for them holds no worker.
    auto reply = c.take_reply();
    (*m)->kill(id, [reply](Status s) {
        if (s) reply->resolve("null");
        else reply->reject(s.error());
    });
    return json::Ordered(nullptr);
}

Answer cmd_pty_get_cwd(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return commands::answer((*m)->get_cwd(id));
}

Answer cmd_pty_set_cwd(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto cwd = c.value<std::string>("cwd");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return commands::answer((*m)->set_cwd(id, std::move(cwd)));
}

// The program's arguments: one holding NUL is refused, since the system would cut it there.
std::any program_args(CommandCtx& c, std::string_view key) {
    auto args = c.opt<std::vector<std::string>>(key);
    if (args)
        for (const auto& a : *args) c.refuse_nul(key, a, "arguments without NUL bytes");
    return args;
}

const commands::CommandEntry kCommands[] = {
    {"pty_spawn",
     &cmd_pty_spawn,
     {commands::arg::text("id"), commands::arg::required<uint16_t>("cols"), commands::arg::required<uint16_t>("rows"),
      commands::arg::opt_path("cwd"), commands::arg::read_as<std::vector<std::string>>({"args", &program_args, false}),
      commands::arg::opt_text("sessionId"), commands::arg::opt_text("defaultShell"),
      commands::arg::optional<bool>("enableAgentTeams")}},
    {"pty_write", &cmd_pty_write, {commands::arg::text("id"), commands::arg::text("data")}},
    {"pty_resize",
     &cmd_pty_resize,
     {commands::arg::text("id"), commands::arg::required<uint16_t>("cols"), commands::arg::required<uint16_t>("rows")}},
    {"pty_kill", &cmd_pty_kill, {commands::arg::text("id")}},
    {"pty_get_cwd", &cmd_pty_get_cwd, {commands::arg::text("id")}},
    {"pty_set_cwd", &cmd_pty_set_cwd, {commands::arg::text("id"), commands::arg::path("cwd")}},
};

}  // namespace

std::span<const commands::CommandEntry> terminal_commands() { return kCommands; }

}  // namespace marnel::app
