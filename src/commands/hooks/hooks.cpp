/*
 * Ties the session hook, session event and status data functions to the command names by which
 * they are called. All the entries sit in one constant table, and the work itself is done in
 * setup, session_events and status_data. Only setup_session_hooks passes through a wrapper here,
 * which accepts the project path and drops it.
 */
#include "commands/hooks/hooks.hpp"

#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "commands/hooks/status_data.hpp"

namespace marnel::hooks {

namespace {

namespace arg = commands::arg;

// The project path is required and not used: the hooks are the user's.
Status setup_hooks_for(const std::string&) { return setup::setup_session_hooks(); }

// The last two path commands give remote() a name without the "_cmd" ending, so each carries two
// names that must be kept in step.
const commands::CommandEntry kCommands[] = {
    commands::bind<&setup_hooks_for>("setup_session_hooks", arg::remote_default(arg::path("projectPath"), "\"\""))
        .remote(),
    commands::bind<&setup::setup_statusline>("setup_statusline").remote(),
    commands::bind<&session_events::read_session_event>("read_session_event").remote(),
    commands::bind<&session_events::read_session_events>("read_session_events").remote(),
    commands::bind<&session_events::clear_session_event>("clear_session_event").remote(),
    commands::bind<&status_data::read_status_data>("read_status_data").remote(),
    commands::bind<&status_data::load_session_status>("load_session_status", arg::text("sessionId")).remote(),
    commands::bind<&status_data::save_session_status>("save_session_status", arg::text("sessionId"),
                                                      arg::remote_default(arg::required<json::Value>("data"), "null"))
        .remote(),
    commands::bind<&status_data::get_status_data_path>("get_status_data_path_cmd").remote("get_status_data_path"),
    commands::bind<&session_events::get_session_event_path>("get_session_event_path_cmd")
        .remote("get_session_event_path"),
};

}  // namespace

// The span refers to the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::hooks
