// The app's entries in the agent's ~/.claude/settings.json: which entries are the app's own,
// the merge rules for the session hook and the status line, and the one read-change-write of
// the file (support/shared_json.hpp: locked across processes, never written when it does not
// parse, untouched values kept as they were written).
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/shared_json.hpp"

namespace marnel::hooks::agent_settings {

namespace fs = std::filesystem;

// A hook command is the app's own when it names a file in the app's hooks folder.
bool is_own_hook_command(std::string_view command);
// A status-line command is the app's own when it names the status file or the app's scripts.
bool is_own_statusline_command(std::string_view command);

// Some item of the list is an object whose `command`, or whose `hooks` list holds an object
// whose `command`, equals the text byte for byte.
bool hook_list_has_command(const json::Node& list, std::string_view command);
// The event's new list: unchanged when it already has the command; otherwise the list without
// the app's own entries, with `entry` appended. The user's items keep their exact text.
json::Node add_hook_entry(const json::Node& list, const json::Node& entry, std::string_view command);

// {"hooks": [{"type": "command", "command": <command>}]} and {"type": "command", "command": ...}.
json::Value hook_entry(const std::string& command);
json::Value statusline_entry(const std::string& command);

// Registers the hook command for the six events. Fails (document untouched) when the top level
// or `hooks` is not an object.
Status merge_session_hooks(shared_json::Document& doc, const std::string& command);
// Sets the status line by the rules of its installer; true when the document changed.
Result<bool> merge_statusline(shared_json::Document& doc, const std::string& command);

// The agent's settings files are read up to this size, as its other files are.
inline constexpr uint64_t kAgentSettingsLimit = kGrowingFileLimit;
// A settings file's text, up to that size. With `project`, a file of that project folder, read
// only where it lies inside it (links followed): a repository may link its .claude folder to the
// user's own settings or another project's.
Result<std::string> read_settings_text(const fs::path& file, const std::optional<fs::path>& project = std::nullopt);

// ~/.claude/settings.json ("Could not find home directory").
Result<fs::path> user_settings_path();
// Serialises, within this process, the installers that edit the distribution's settings
// through wsl.exe; edits of this machine's file are locked by update_settings itself.
std::unique_lock<std::mutex> lock_agent_settings();

struct UpdateOptions {
    bool strip_comments = false;  // the status-line installer reads files with comments
    bool backup = false;          // copy the file to settings.json.marnel-backup before writing
};
// Creates ~/.claude, then edits settings.json with shared_json::edit (missing: {}; locked
// across processes, re-read before it is replaced) in the error texts of the installers.
Status update_settings(const fs::path& path, const UpdateOptions& opts,
                       const std::function<Result<bool>(shared_json::Document&)>& change);

}  // namespace marnel::hooks::agent_settings
