/*
 * Binds the page's terminal calls to the PtyManager held by the application handle. Each handler
 * receives decoded arguments, fetches the manager, passes on its error if there is none, and
 * otherwise forwards the call. Spawn, resize and the two folder calls return their result
 * directly; write and kill take the reply object and settle it from the manager's callback. The
 * table at the end ties each name and its argument readers to a handler.
 */
#include "app/pty_commands.hpp"

#include "pty/pty_manager.hpp"

namespace marnel::app {

namespace {

using commands::CommandCtx;
using commands::Later;
using commands::Nothing;
using pty::PtyManager;
using pty::SpawnRequest;
using OptText = std::optional<std::string>;

// The pointer is borrowed: the App's shared pointer keeps the manager alive, so use it within the
// call and do not store it.
Result<PtyManager*> manager(CommandCtx& c) {
    if (!c.app().pty) return err("PtyManager not found");
    return c.app().pty.get();
}

Status pty_spawn(CommandCtx& c, std::string id, uint16_t cols, uint16_t rows, OptText cwd,
                 std::optional<std::vector<std::string>> args, OptText session_id, OptText default_shell,
                 std::optional<bool> agent_teams) {
    SpawnRequest r;
    r.id = std::move(id);
    r.cols = cols;
    r.rows = rows;
    r.cwd = std::move(cwd);
    r.args = std::move(args);
    r.session_id = std::move(session_id);
    r.default_shell = std::move(default_shell);
    // An absent flag counts as false; the other optional values are handed on still optional, so
    // the manager can tell absent from empty.
    r.enable_agent_teams = agent_teams.value_or(false);
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return (*m)->spawn(c.app().page, r);
}

// Answered when the terminal has taken the bytes: a child that does not read holds no worker
// meanwhile.
Result<Later<Nothing>> pty_write(CommandCtx& c, const std::string& id, std::string data) {
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    // Taken only after the manager is found, so that a missing manager is still reported through
    // the normal return value. From here on the callback gives the answer, and the returned Later
    // carries none.
    auto reply = c.take_reply();
    (*m)->write(id, std::move(data), [reply](Status s) {
        if (s) reply->resolve("null");
        else reply->reject(s.error());
    });
    return Later<Nothing>{};
}

Status pty_resize(CommandCtx& c, const std::string& id, uint16_t cols, uint16_t rows) {
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return (*m)->resize(id, cols, rows);
}

// Answered once the terminal's processes have ended: waiting for them holds no worker.
Result<Later<Nothing>> pty_kill(CommandCtx& c, const std::string& id) {
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    auto reply = c.take_reply();
    (*m)->kill(id, [reply](Status s) {
        if (s) reply->resolve("null");
        else reply->reject(s.error());
    });
    return Later<Nothing>{};
}

Result<std::string> pty_get_cwd(CommandCtx& c, const std::string& id) {
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return (*m)->get_cwd(id);
}

Status pty_set_cwd(CommandCtx& c, const std::string& id, std::string cwd) {
    auto m = manager(c);
    if (!m) return std::move(m).take_error();
    return (*m)->set_cwd(id, std::move(cwd));
}

// The program's arguments: one holding NUL is refused, since the system would cut it there.
std::any program_args(CommandCtx& c, std::string_view key) {
    // An absent list skips the check and is returned as an empty optional inside the any, not as
    // an empty any. The held type has to stay the optional vector that the table names in
    // read_opt_as.
    auto args = c.opt<std::vector<std::string>>(key);
    if (args)
        for (const auto& a : *args) c.refuse_nul(key, a, "arguments without NUL bytes");
    return args;
}

namespace arg = commands::arg;

// Readers are listed in the order of the handler's parameters after the context. The two terminal
// sizes are both uint16_t, so swapping "cols" and "rows" would still compile.
const commands::CommandEntry kCommands[] = {
    commands::bind<&pty_spawn>(
        "pty_spawn", arg::text("id"), arg::required<uint16_t>("cols"), arg::required<uint16_t>("rows"),
        arg::opt_path("cwd"), arg::read_opt_as<std::vector<std::string>>({"args", &program_args}),
        arg::opt_text("sessionId"), arg::opt_text("defaultShell"), arg::optional<bool>("enableAgentTeams")),
    commands::bind<&pty_write>("pty_write", arg::text("id"), arg::text("data")),
    commands::bind<&pty_resize>("pty_resize", arg::text("id"), arg::required<uint16_t>("cols"),
                                arg::required<uint16_t>("rows")),
    commands::bind<&pty_kill>("pty_kill", arg::text("id")),
    commands::bind<&pty_get_cwd>("pty_get_cwd", arg::text("id")),
    commands::bind<&pty_set_cwd>("pty_set_cwd", arg::text("id"), arg::path("cwd")),
};

}  // namespace

// The span views a static array, so callers may keep it.
std::span<const commands::CommandEntry> terminal_commands() { return kCommands; }

}  // namespace marnel::app
