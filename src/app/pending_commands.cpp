/*
 * Holds a table of command names with the arguments each takes, and makes from every row a command
 * entry with the same handler. When called, the handler finds its row by the call's name, decodes
 * the arguments in row order, drops the values and answers with an error either way. A caller with
 * a bad argument therefore hears about that first. Registration and handler read the same table,
 * so they agree on names and arguments.
 */
#include "app/pending_commands.hpp"

#include <array>
#include <string>

namespace marnel::app {

namespace {

// Selects the CommandCtx reader for an argument. The Opt kinds use the optional readers, so
// choosing between Text and OptText, say, changes which calls are refused.
enum class T { Text, OptText, Path, OptPath, Bool, OptBool, U16, OptU16, U32, OptU32, OptCount, OptTexts, Any, Object, Channel };

struct ArgDef {
    std::string_view key;
    T type;
};

// The name and the keys are views, so they must point at text that outlives the table, as string
// literals do.
struct Pending {
    std::string_view name;
    std::vector<ArgDef> args;
};

// Built on the first call and shared from then on; C++ runs that initialisation once even if
// threads arrive together. The order of a row's arguments decides which is reported when several
// are bad. Keep names unique: the handler stops at the first matching row, while registration
// makes an entry for each.
const std::vector<Pending>& pending_list() {
    static const std::vector<Pending> list = {
        // Application shell
        {"check_claude_installed", {}},
        {"check_directory_exists", {{"path", T::Path}}},
        {"check_file_exists", {{"path", T::Path}}},
        {"copy_image_to_clipboard", {{"path", T::Path}}},
        {"is_directory", {{"path", T::Path}}},
        {"is_image_file", {{"path", T::Path}}},
        {"open_in_editor",
         {{"filePath", T::Path}, {"lineNumber", T::OptU32}, {"editor", T::Text}, {"customCommand", T::OptText}}},
        {"play_notification_sound", {}},
        {"set_window_vibrancy", {{"enabled", T::Bool}}},
        {"start_native_capture", {}},
        // Session store
        {"get_sessions", {{"projectPath", T::OptPath}}},
        {"resume_session", {{"sessionId", T::Text}}},
        {"delete_session", {{"sessionId", T::Text}}},
        {"get_last_message", {{"sessionId", T::Text}}},
        {"search_sessions", {{"query", T::OptText}, {"limit", T::OptCount}, {"onResult", T::Channel}}},
        // Terminals
        {"pty_spawn",
         {{"id", T::Text},
          {"cols", T::U16},
          {"rows", T::U16},
          {"cwd", T::OptPath},
          {"args", T::OptTexts},
          {"sessionId", T::OptText},
          {"defaultShell", T::OptText},
          {"enableAgentTeams", T::OptBool}}},
        {"pty_write", {{"id", T::Text}, {"data", T::Text}}},
        {"pty_resize", {{"id", T::Text}, {"cols", T::U16}, {"rows", T::U16}}},
        {"pty_kill", {{"id", T::Text}}},
        {"pty_get_cwd", {{"id", T::Text}}},
        {"pty_set_cwd", {{"id", T::Text}, {"cwd", T::Path}}},
        // Hook bridge
        {"setup_session_hooks", {{"projectPath", T::Path}}},
        {"setup_statusline", {}},
        {"read_session_event", {}},
        {"read_session_events", {}},
        {"clear_session_event", {}},
        {"read_status_data", {}},
        {"load_session_status", {{"sessionId", T::Text}}},
        {"save_session_status", {{"sessionId", T::Text}, {"data", T::Any}}},
        {"get_status_data_path_cmd", {}},
        {"get_session_event_path_cmd", {}},
        {"get_hooks", {{"projectPath", T::OptPath}}},
        {"get_repositories", {}},
        {"add_repository", {{"url", T::Text}, {"repositoryType", T::Text}}},
        {"remove_repository", {{"id", T::Text}}},
        // Git
        {"get_git_status", {{"projectPath", T::Path}}},
        {"get_git_branches", {{"projectPath", T::Path}}},
        {"get_git_commits", {{"projectPath", T::Path}, {"limit", T::U32}, {"allBranches", T::Bool}}},
        {"get_git_diff", {{"projectPath", T::Path}}},
        {"get_git_worktrees", {{"projectPath", T::Path}}},
        {"git_commit", {{"projectPath", T::Path}, {"message", T::Text}}},
        {"git_push", {{"projectPath", T::Path}}},
        {"create_git_worktree", {{"projectPath", T::Path}, {"worktreePath", T::Path}, {"branch", T::OptText}}},
        {"delete_git_worktree", {{"projectPath", T::Path}, {"worktreePath", T::Path}, {"branch", T::OptText}}},
        // Skills, agents, teams, project settings
        {"get_skills", {{"projectPath", T::OptPath}}},
        {"get_available_skills", {}},
        {"fetch_quorvel", {{"tab", T::Text}}},
        {"search_quorvel", {{"query", T::Text}}},
        {"install_skill", {{"name", T::Text}, {"scope", T::Text}}},
        {"install_skill_from_quorvel",
         {{"source", T::Text}, {"skillId", T::Text}, {"scope", T::Text}, {"projectPath", T::OptPath}}},
        {"uninstall_skill", {{"name", T::Text}}},
        {"uninstall_skill_by_path", {{"path", T::Path}}},
        {"get_agents", {{"projectPath", T::OptPath}}},
        {"list_agent_teams", {}},
        {"get_teams_directory_path", {}},
        {"read_team_config", {{"teamName", T::Text}}},
        {"read_team_tasks", {{"teamName", T::Text}}},
        {"scan_all_teams", {}},
        {"scan_team_inboxes", {{"teamName", T::Text}}},
        {"get_plugins", {{"projectPath", T::OptPath}}},
        {"get_permissions", {{"projectPath", T::OptPath}}},
        {"get_directories", {{"projectPath", T::OptPath}}},
        {"add_directory", {{"projectPath", T::Path}, {"path", T::Path}}},
        {"remove_directory", {{"projectPath", T::Path}, {"path", T::Path}}},
        // Remote access server
        {"start_remote_server", {{"port", T::OptU16}}},
        {"stop_remote_server", {}},
        {"get_remote_server_info", {}},
    };
    return list;
}

// Called for its effect on the context alone: a failure stays in c, and the caller has to look for
// it with c.failed().
void decode(CommandCtx& c, const ArgDef& a) {
    // There is no default case, so a new kind needs its own line here or its argument passes
    // undecoded.
    switch (a.type) {
        case T::Text: (void)c.arg<std::string>(a.key); break;
        case T::OptText: (void)c.opt<std::string>(a.key); break;
        case T::Path: (void)c.path(a.key); break;
        case T::OptPath: (void)c.opt_path(a.key); break;
        case T::Bool: (void)c.arg<bool>(a.key); break;
        case T::OptBool: (void)c.opt<bool>(a.key); break;
        case T::U16: (void)c.arg<uint16_t>(a.key); break;
        case T::OptU16: (void)c.opt<uint16_t>(a.key); break;
        case T::U32: (void)c.arg<uint32_t>(a.key); break;
        case T::OptU32: (void)c.opt<uint32_t>(a.key); break;
        case T::OptCount: (void)c.opt<rec::Count>(a.key); break;
        case T::OptTexts: (void)c.opt<std::vector<std::string>>(a.key); break;
        case T::Any: (void)c.arg<json::Value>(a.key); break;
        case T::Object: (void)c.arg<rec::Object>(a.key); break;
        case T::Channel: (void)c.channel(a.key); break;
    }
}

// Serves all rows, so it learns which command it is from c.name(). For git_commit with a
// projectPath but no message, the first decode passes, the second fails and the argument error is
// the answer.
Answer pending_body(CommandCtx& c) {
    for (const auto& p : pending_list()) {
        if (p.name != c.name()) continue;
        for (const auto& a : p.args) {
            decode(c, a);
            // Tested after each argument, so the error is about the first bad one and later ones
            // are not read.
            if (c.failed()) return c.arg_error();
        }
        break;
    }
    // Reached once a row has decoded in full, and also by a name without a row, which gets the
    // same answer with nothing decoded.
    return err(c.name() + " is not built yet");
}

}  // namespace

std::vector<CommandEntry> pending_commands() {
    std::vector<CommandEntry> out;
    // The last field tells whether the row has arguments: false for "setup_statusline", true for
    // "pty_kill".
    for (const auto& p : pending_list()) out.push_back({p.name, &pending_body, !p.args.empty()});
    return out;
}

}  // namespace marnel::app
