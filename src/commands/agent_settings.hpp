// The app's entries in the agent's ~/.claude/settings.json: which entries are the app's own,
// the merge rules for the session hook and the status line, and the one read-change-write of
// the file (under one process-wide lock; a file that does not parse is never overwritten).
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::agent_settings {

namespace fs = std::filesystem;

// A hook command is the app's own when it names a file in the app's hooks folder.
bool is_own_hook_command(std::string_view command);
// A status-line command is the app's own when it names the status file or the app's scripts.
bool is_own_statusline_command(std::string_view command);

// Some item of the list is an object whose `command`, or whose `hooks` list holds an object
// whose `command`, equals the text byte for byte.
bool hook_list_has_command(const json::Value& list, std::string_view command);
// The event's new list: unchanged when it already has the command; otherwise the list without
// the app's own entries, with `entry` appended.
json::Value add_hook_entry(const json::Value& list, const json::Value& entry, std::string_view command);

// {"hooks": [{"type": "command", "command": <command>}]} and {"type": "command", "command": ...}.
json::Value hook_entry(const std::string& command);
json::Value statusline_entry(const std::string& command);

// Registers the hook command for the six events. Fails (document untouched) when the top level
// or `hooks` is not an object.
Status merge_session_hooks(json::Value& doc, const std::string& command);
// Sets the status line by the rules of its installer; true when the document changed.
Result<bool> merge_statusline(json::Value& doc, const std::string& command);

// ~/.claude/settings.json ("Could not find home directory").
Result<fs::path> user_settings_path();
// The lock every writer of the agent's settings holds around its read, change and write.
std::unique_lock<std::mutex> lock_agent_settings();

struct UpdateOptions {
    bool strip_comments = false;  // the status-line installer reads files with comments
    bool backup = false;          // copy the file to settings.json.marnel-backup before writing
};
// Creates ~/.claude, reads settings.json (missing: {}), lets `change` decide (true: write),
// and writes the document back whole, indented, keys sorted. Caller holds lock_agent_settings().
Status update_settings(const fs::path& path, const UpdateOptions& opts,
                       const std::function<Result<bool>(json::Value&)>& change);

}  // namespace marnel::agent_settings
