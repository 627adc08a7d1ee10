/*
 * Connects session-hook, session-event and status-data commands to the functions that do the work.
 * A table pairs each command name with a small handler and its argument list; the handler reads
 * its arguments by name from the context, calls the module function and turns the result into an
 * Answer. Handlers keep no state of their own, so a failure reaches the caller through the Result
 * the module function returned.
 */
#include "commands/claude_hooks.hpp"

#include "commands/hook_setup.hpp"
#include "commands/session_events.hpp"
#include "commands/status_data.hpp"

namespace marnel::claude_hooks {

namespace {

using app::Answer;
using app::CommandCtx;

// Used for the two reads that yield a raw JSON value: an error is moved out and returned as the
// answer, and a value is converted with rec::to_ordered first.
Answer value_answer(Result<json::Value> r) {
    if (!r) return std::move(r).take_error();
    return rec::to_ordered(r.value());
}

Answer cmd_setup_session_hooks(CommandCtx&) {
    return app::answer(hook_setup::setup_session_hooks());
}

Answer cmd_setup_statusline(CommandCtx&) { return app::answer(hook_setup::setup_statusline()); }

Answer cmd_read_session_event(CommandCtx&) { return app::answer(session_events::read_session_event()); }
Answer cmd_read_session_events(CommandCtx&) { return app::answer(session_events::read_session_events()); }
Answer cmd_clear_session_event(CommandCtx&) { return app::answer(session_events::clear_session_event()); }
Answer cmd_get_session_event_path(CommandCtx&) { return app::answer(session_events::get_session_event_path()); }

Answer cmd_read_status_data(CommandCtx&) { return value_answer(status_data::read_status_data()); }
Answer cmd_get_status_data_path(CommandCtx&) { return app::answer(status_data::get_status_data_path()); }

Answer cmd_save_session_status(CommandCtx& c) {
    auto id = c.value<std::string>("sessionId");
    auto data = c.value<json::Value>("data");
    return app::answer(status_data::save_session_status(id, data));
}

Answer cmd_load_session_status(CommandCtx& c) {
    auto id = c.value<std::string>("sessionId");
    return value_answer(status_data::load_session_status(id));
}

// The names given to app::arg must match the strings the handlers pass to c.value, and the types
// must agree too: sessionId is read as a string, data as a JSON value. In the last two rows the
// first string ends in _cmd and the last one does not, so neither can be derived from the other.
const app::CommandEntry kCommands[] = {
    // The project path is required and not used: the hooks are the user's.
    {"setup_session_hooks", &cmd_setup_session_hooks,
     {app::arg::remote_default(app::arg::path("projectPath"), "\"\"")},
     "setup_session_hooks"},
    {"setup_statusline", &cmd_setup_statusline, {}, "setup_statusline"},
    {"read_session_event", &cmd_read_session_event, {}, "read_session_event"},
    {"read_session_events", &cmd_read_session_events, {}, "read_session_events"},
    {"clear_session_event", &cmd_clear_session_event, {}, "clear_session_event"},
    {"read_status_data", &cmd_read_status_data, {}, "read_status_data"},
    {"load_session_status", &cmd_load_session_status, {app::arg::text("sessionId")}, "load_session_status"},
    {"save_session_status", &cmd_save_session_status,
     {app::arg::text("sessionId"),
      app::arg::remote_default(app::arg::required<json::Value>("data"), "null")},
     "save_session_status"},
    {"get_status_data_path_cmd", &cmd_get_status_data_path, {}, "get_status_data_path"},
    {"get_session_event_path_cmd", &cmd_get_session_event_path, {}, "get_session_event_path"},
};

}  // namespace

std::span<const app::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::claude_hooks
