/*
 * Merges the app's session hook and status line into an agent settings document and runs the edit
 * of the file that holds it. The merge functions work on a document already in memory;
 * update_settings prepares the folder, the options and the error texts, then lets
 * shared_json::edit call the given change. For hooks, items that hold no command of the app's stay
 * and the app's outdated ones are replaced, while the status line has room for one command, which
 * is taken over.
 */
#include "commands/hooks/agent_settings.hpp"

#include <array>

#include "commands/hooks/scripts.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/home_folders.hpp"

namespace marnel::hooks::agent_settings {

Result<std::string> read_settings_text(const fs::path& file, const std::optional<fs::path>& project) {
    return project ? read_text_file_in_project(*project, file, kAgentSettingsLimit)
                   : read_text_file(file, kAgentSettingsLimit);
}

// The folder may stand anywhere in the text, so quotes or a program name before the path do not
// matter. Both separators are tried because Windows paths can be written either way.
bool is_own_hook_command(std::string_view c) {
    return c.find(".marnel/hooks/") != std::string_view::npos || c.find(".marnel\\hooks\\") != std::string_view::npos;
}

bool is_own_statusline_command(std::string_view c) {
    // The third mark is for a command whose own text has its backslashes doubled.
    static constexpr std::array<std::string_view, 7> kMarks = {
        ".marnel/status-data.json", ".marnel\\status-data.json", ".marnel\\\\status-data.json", "statusline-hook.cmd",
        "statusline-hook.sh",       ".marnel/hooks/statusline",  ".marnel\\hooks\\statusline"};
    for (auto m : kMarks)
        if (c.find(m) != std::string_view::npos) return true;
    return false;
}

namespace {

using json::Node;

// The pointer leads into `item`, so it must not be used once that node has been changed or
// destroyed.
const std::string* command_of(const Node& item) {
    if (item.kind != Node::Kind::Object) return nullptr;
    const Node* c = nullptr;
    for (const auto& m : item.members)
        if (m.key == "command") c = &m.value;  // a key given twice: the later one
    if (c == nullptr || c->kind != Node::Kind::String) return nullptr;
    return &c->s;
}

// As with `command`, the later of two equal keys wins.
const Node* member_of(const Node& item, std::string_view key) {
    const Node* found = nullptr;
    for (const auto& m : item.members)
        if (m.key == key) found = &m.value;
    return found;
}

// The item itself or some object of its `hooks` list passes the test.
template <class Test>
bool item_matches(const Node& item, Test test) {
    if (item.kind != Node::Kind::Object) return false;
    if (const std::string* c = command_of(item); c && test(*c)) return true;
    // This is the shape hook_entry builds, with the command one level down: {"hooks": [{"type":
    // "command", "command": "x"}]}.
    const Node* inner = member_of(item, "hooks");
    if (inner == nullptr || inner->kind != Node::Kind::Array) return false;
    for (const auto& h : inner->items)
        if (const std::string* c = command_of(h); c && test(*c)) return true;
    return false;
}

}  // namespace

bool hook_list_has_command(const Node& list, std::string_view command) {
    if (list.kind != Node::Kind::Array) return false;
    for (const auto& item : list.items)
        if (item_matches(item, [&](const std::string& c) { return c == command; })) return true;
    return false;
}

// Dropping the app's older items before appending keeps repeated installs from piling up: [user's,
// app's old] becomes [user's, entry]. A value that is not a list is replaced by a list holding
// just the entry.
Node add_hook_entry(const Node& list, const Node& entry, std::string_view command) {
    Node out;
    out.kind = Node::Kind::Array;
    if (list.kind == Node::Kind::Array) {
        if (hook_list_has_command(list, command)) return list;
        for (const auto& item : list.items)
            if (!item_matches(item, [](const std::string& c) { return is_own_hook_command(c); }))
                out.items.push_back(item);
    }
    out.items.push_back(entry);
    return out;
}

json::Value hook_entry(const std::string& command) {
    // A hook's inner object has the same two members as a status line, so the same builder serves
    // both.
    return json::Value{{"hooks", json::Value::array({statusline_entry(command)})}};
}

json::Value statusline_entry(const std::string& command) {
    return json::Value{{"type", "command"}, {"command", command}};
}

namespace {
Error not_an_object(const char* what) {
    return err(std::string("Failed to update settings.json: ") + what +
               " is not a JSON object. Please fix it manually.");
}
}  // namespace

Status merge_session_hooks(shared_json::Document& doc, const std::string& command) {
    if (!doc.is_object_or_null()) return not_an_object("the document");
    const Node* hooks = doc.find({"hooks"});
    if (hooks != nullptr && hooks->kind != Node::Kind::Null && hooks->kind != Node::Kind::Object)
        return not_an_object("`hooks`");
    // A null `hooks` counts as absent, and an empty object takes its place for the events to go
    // into.
    if (hooks == nullptr || hooks->kind == Node::Kind::Null) {
        if (Status s = doc.set({"hooks"}, json::Value::object()); !s) return s;
    }
    const Node entry = json::to_node(hook_entry(command));
    const Node none;
    for (const char* event : hooks::scripts::kHookEvents) {
        // Looked up again for each event, after the previous set has changed the document. The new
        // list is a complete copy before set runs, so nothing points into the document while it
        // changes.
        const Node* current = doc.find({"hooks", event});
        if (Status s = doc.set({"hooks", event}, add_hook_entry(current ? *current : none, entry, command)); !s)
            return s;
    }
    return ok_status();
}

// Adds a missing status line, rewrites the app's own when its command differs, and takes over a
// foreign one. False means that the document was left as it was.
Result<bool> merge_statusline(shared_json::Document& doc, const std::string& command) {
    if (!doc.is_object_or_null()) return not_an_object("the document");
    const Node* current = doc.find({"statusLine"});
    if (current == nullptr) {
        if (Status s = doc.set({"statusLine"}, statusline_entry(command)); !s) return std::move(s).take_error();
        return true;
    }
    const std::string* cmd = command_of(*current);
    if (cmd == nullptr) return false;  // null, a text, a list, an object without a text command
    if (is_own_statusline_command(*cmd)) {
        if (*cmd == command) return false;
        // The app's own entry is replaced whole, so members added to it are dropped.
        if (Status s = doc.set({"statusLine"}, statusline_entry(command)); !s) return std::move(s).take_error();
        return true;
    }
    // In a foreign entry only `command` changes; a member such as `padding` beside it stays.
    if (Status s = doc.set({"statusLine", "command"}, json::Value(command)); !s) return std::move(s).take_error();
    return true;
}

Result<fs::path> user_settings_path() {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".claude" / "settings.json";
}

// The suffix makes this key differ from the settings file's own path. The lock lasts as long as
// the returned object, so the caller must keep it for the whole edit.
std::unique_lock<std::mutex> lock_agent_settings() {
    auto p = user_settings_path();
    // Without a home folder nothing can be written; any fixed key serves.
    return lock_path((p ? *p : fs::path("/.claude/settings.json")).string() + ".wsl-installers");
}

Status update_settings(const fs::path& path, const UpdateOptions& opts,
                       const std::function<Result<bool>(shared_json::Document&)>& change) {
    // On a first install the folder may not exist yet, and the edit needs it for the new file.
    if (Status s = create_dirs(path.parent_path()); !s) return err("Failed to create .claude directory: " + s.error());
    shared_json::Options o;
    o.strip_comments = opts.strip_comments;
    if (opts.backup) o.backup = fs::path(path.string() + ".marnel-backup");
    o.backup_warning = "Warning: Failed to create backup of settings.json";
    o.size_limit = kAgentSettingsLimit;
    // The Write stage leaves the switch and takes the text after it, so each path returns a
    // message.
    o.wording = [](shared_json::Stage stage, const std::string& e) {
        switch (stage) {
            case shared_json::Stage::Read: return "Failed to read settings: " + e;
            case shared_json::Stage::Parse:
                return "Failed to parse settings.json: " + e + ". Please fix the JSON syntax manually.";
            case shared_json::Stage::Write: break;
        }
        return "Failed to write settings: " + e;
    };
    return shared_json::edit(path, o, change);
}

}  // namespace marnel::hooks::agent_settings
