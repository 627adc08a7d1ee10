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
    r.id = c.arg<std::string>("id");
    r.cols = c.arg<uint16_t>("cols");
    r.rows = c.arg<uint16_t>("rows");
    r.cwd = c.opt_path("cwd");
    r.args = c.opt<std::vector<std::string>>("args");
    if (r.args)
        for (const auto& a : *r.args) c.refuse_nul("args", a, "arguments without NUL bytes");
    r.session_id = c.opt<std::string>("sessionId");
    r.default_shell = c.opt<std::string>("defaultShell");
    r.enable_agent_teams = c.opt<bool>("enableAgentTeams").value_or(false);
    if (c.failed()) return c.arg_error();
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->spawn(c.app().page, r));
}

Answer cmd_pty_write(CommandCtx& c) {
    auto id = c.arg<std::string>("id");
    auto data = c.arg<std::string>("data");
    if (c.failed()) return c.arg_error();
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
    auto id = c.arg<std::string>("id");
    auto cols = c.arg<uint16_t>("cols");
    auto rows = c.arg<uint16_t>("rows");
    if (c.failed()) return c.arg_error();
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->resize(id, cols, rows));
}

Answer cmd_pty_kill(CommandCtx& c) {
    auto id = c.arg<std::string>("id");
    if (c.failed()) return c.arg_error();
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->kill(id));
}

Answer cmd_pty_get_cwd(CommandCtx& c) {
    auto id = c.arg<std::string>("id");
    if (c.failed()) return c.arg_error();
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->get_cwd(id));
}

Answer cmd_pty_set_cwd(CommandCtx& c) {
    auto id = c.arg<std::string>("id");
    auto cwd = c.path("cwd");
    if (c.failed()) return c.arg_error();
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return app::answer((*m)->set_cwd(id, std::move(cwd)));
}

const app::CommandEntry kCommands[] = {
    {"pty_spawn", &cmd_pty_spawn, true},     {"pty_write", &cmd_pty_write, true},
    {"pty_resize", &cmd_pty_resize, true},   {"pty_kill", &cmd_pty_kill, true},
    {"pty_get_cwd", &cmd_pty_get_cwd, true}, {"pty_set_cwd", &cmd_pty_set_cwd, true},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::pty
