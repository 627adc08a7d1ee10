#include "app/pty_commands.hpp"

#include "pty/pty_manager.hpp"

namespace marnel::pty {

namespace {

using app::Answer;
using app::CommandCtx;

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
    return app::answer((*m)->spawn(c.app().page, r));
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
    return app::answer((*m)->resize(id, cols, rows));
}

Answer cmd_pty_kill(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->kill(id));
}

Answer cmd_pty_get_cwd(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->get_cwd(id));
}

Answer cmd_pty_set_cwd(CommandCtx& c) {
    auto id = c.value<std::string>("id");
    auto cwd = c.value<std::string>("cwd");
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->set_cwd(id, std::move(cwd)));
}

// The program's arguments: one holding NUL is refused, since the system would cut it there.
std::any program_args(CommandCtx& c, std::string_view key) {
    auto args = c.opt<std::vector<std::string>>(key);
    if (args)
        for (const auto& a : *args) c.refuse_nul(key, a, "arguments without NUL bytes");
    return args;
}

const app::CommandEntry kCommands[] = {
    {"pty_spawn", &cmd_pty_spawn,
     {app::arg::text("id"), app::arg::required<uint16_t>("cols"), app::arg::required<uint16_t>("rows"),
      app::arg::opt_path("cwd"), {"args", &program_args, false}, app::arg::opt_text("sessionId"),
      app::arg::opt_text("defaultShell"), app::arg::optional<bool>("enableAgentTeams")}},
    {"pty_write", &cmd_pty_write, {app::arg::text("id"), app::arg::text("data")}},
    {"pty_resize", &cmd_pty_resize,
     {app::arg::text("id"), app::arg::required<uint16_t>("cols"), app::arg::required<uint16_t>("rows")}},
    {"pty_kill", &cmd_pty_kill, {app::arg::text("id")}},
    {"pty_get_cwd", &cmd_pty_get_cwd, {app::arg::text("id")}},
    {"pty_set_cwd", &cmd_pty_set_cwd, {app::arg::text("id"), app::arg::path("cwd")}},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::pty
