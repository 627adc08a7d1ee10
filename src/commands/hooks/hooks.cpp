#include "commands/hooks/hooks.hpp"

#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "commands/hooks/status_data.hpp"

namespace marnel::hooks {

namespace {

using commands::Answer;
using commands::CommandCtx;

Answer value_answer(Result<json::Value> r) {
    if (!r) return std::move(r).take_error();
    return rec::to_ordered(r.value());
}

Answer cmd_setup_session_hooks(CommandCtx&) { return commands::answer(hooks::setup::setup_session_hooks()); }

Answer cmd_setup_statusline(CommandCtx&) { return commands::answer(hooks::setup::setup_statusline()); }

Answer cmd_read_session_event(CommandCtx&) { return commands::answer(hooks::session_events::read_session_event()); }
Answer cmd_read_session_events(CommandCtx&) { return commands::answer(hooks::session_events::read_session_events()); }
Answer cmd_clear_session_event(CommandCtx&) { return commands::answer(hooks::session_events::clear_session_event()); }
Answer cmd_get_session_event_path(CommandCtx&) {
    return commands::answer(hooks::session_events::get_session_event_path());
}

Answer cmd_read_status_data(CommandCtx&) { return value_answer(hooks::status_data::read_status_data()); }
Answer cmd_get_status_data_path(CommandCtx&) { return commands::answer(hooks::status_data::get_status_data_path()); }

Answer cmd_save_session_status(CommandCtx& c) {
    auto id = c.value<std::string>("sessionId");
    auto data = c.value<json::Value>("data");
    return commands::answer(hooks::status_data::save_session_status(id, data));
}

Answer cmd_load_session_status(CommandCtx& c) {
    auto id = c.value<std::string>("sessionId");
    return value_answer(hooks::status_data::load_session_status(id));
}

const commands::CommandEntry kCommands[] = {
    // The project path is required and not used: the hooks are the user's.
    {"setup_session_hooks",
     &cmd_setup_session_hooks,
     {commands::arg::remote_default(commands::arg::path("projectPath"), "\"\"")},
     "setup_session_hooks"},
    {"setup_statusline", &cmd_setup_statusline, {}, "setup_statusline"},
    {"read_session_event", &cmd_read_session_event, {}, "read_session_event"},
    {"read_session_events", &cmd_read_session_events, {}, "read_session_events"},
    {"clear_session_event", &cmd_clear_session_event, {}, "clear_session_event"},
    {"read_status_data", &cmd_read_status_data, {}, "read_status_data"},
    {"load_session_status", &cmd_load_session_status, {commands::arg::text("sessionId")}, "load_session_status"},
    {"save_session_status",
     &cmd_save_session_status,
     {commands::arg::text("sessionId"),
      commands::arg::remote_default(commands::arg::required<json::Value>("data"), "null")},
     "save_session_status"},
    {"get_status_data_path_cmd", &cmd_get_status_data_path, {}, "get_status_data_path"},
    {"get_session_event_path_cmd", &cmd_get_session_event_path, {}, "get_session_event_path"},
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::hooks
