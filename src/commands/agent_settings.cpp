/*
 * Edits the agent's settings.json so that it runs the app's hook and status line commands. The
 * merge functions work on a parsed document in memory and do no file access. update_settings
 * supplies the file side: it reads and parses, lets a callback change the document, and writes
 * only if the callback reports a change. It does not take the lock from lock_agent_settings
 * itself, so a caller that needs the whole read and write to be exclusive must hold it around the
 * call.
 */
#include "commands/agent_settings.hpp"

#include <sys/stat.h>

#include <array>

#include "commands/hook_scripts.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"

namespace marnel::agent_settings {

bool is_own_hook_command(std::string_view c) {
    return c.find(".marnel/hooks/") != std::string_view::npos || c.find(".marnel\\hooks\\") != std::string_view::npos;
}

bool is_own_statusline_command(std::string_view c) {
    // The third mark has doubled backslashes, which matches a command whose text still contains
    // them escaped.
    static constexpr std::array<std::string_view, 7> kMarks = {
        ".marnel/status-data.json", ".marnel\\status-data.json", ".marnel\\\\status-data.json",
        "statusline-hook.cmd",      "statusline-hook.sh",        ".marnel/hooks/statusline",
        ".marnel\\hooks\\statusline"};
    for (auto m : kMarks)
        if (c.find(m) != std::string_view::npos) return true;
    return false;
}

namespace {

// The pointer leads into the item itself, so it is valid only until that item is changed.
const std::string* command_of(const json::Value& item) {
    if (!item.is_object()) return nullptr;
    auto it = item.find("command");
    if (it == item.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// The item itself or some object of its `hooks` list passes the test.
template <class Test>
bool item_matches(const json::Value& item, Test test) {
    if (!item.is_object()) return false;
    if (const std::string* c = command_of(item); c && test(*c)) return true;
    auto inner = item.find("hooks");
    if (inner == item.end() || !inner->is_array()) return false;
    // Looks one level deep: a `hooks` list inside one of these objects is not searched.
    for (const auto& h : *inner)
        if (const std::string* c = command_of(h); c && test(*c)) return true;
    return false;
}

}  // namespace

bool hook_list_has_command(const json::Value& list, std::string_view command) {
    if (!list.is_array()) return false;
    for (const auto& item : list)
        if (item_matches(item, [&](const std::string& c) { return c == command; })) return true;
    return false;
}

json::Value add_hook_entry(const json::Value& list, const json::Value& entry, std::string_view command) {
    json::Value current = list.is_array() ? list : json::Value::array();
    // An exact match leaves the list as it is, so repeated merges do not pile up entries.
    // Otherwise the app's own items go and the new entry comes last: [user's, old own] becomes
    // [user's, new].
    if (hook_list_has_command(current, command)) return current;
    json::Value out = json::Value::array();
    for (const auto& item : current)
        if (!item_matches(item, [](const std::string& c) { return is_own_hook_command(c); })) out.push_back(item);
    out.push_back(entry);
    return out;
}

json::Value hook_entry(const std::string& command) {
    return json::Value{{"hooks", json::Value::array({statusline_entry(command)})}};
}

json::Value statusline_entry(const std::string& command) {
    return json::Value{{"type", "command"}, {"command", command}};
}

namespace {
Status not_an_object(const char* what) {
    return err(std::string("Failed to update settings.json: ") + what +
               " is not a JSON object. Please fix it manually.");
}
}  // namespace

Status merge_session_hooks(json::Value& doc, const std::string& command) {
    if (doc.is_null()) doc = json::Value::object();
    if (!doc.is_object()) return not_an_object("the document");
    auto hooks = doc.find("hooks");
    // A missing or null `hooks` is filled in below, but any other non-object is refused here,
    // before the lookup by key, so that the user's value is not overwritten.
    if (hooks != doc.end() && !hooks->is_null() && !hooks->is_object()) return not_an_object("`hooks`");
    json::Value& h = doc["hooks"];
    if (h.is_null()) h = json::Value::object();
    json::Value entry = hook_entry(command);
    for (const char* event : hook_scripts::kHookEvents) {
        auto it = h.find(event);
        // An event whose value is not a list starts from an empty one, so that value is replaced.
        json::Value current = (it != h.end() && it->is_array()) ? *it : json::Value::array();
        h[event] = add_hook_entry(current, entry, command);
    }
    return ok_status();
}

// The result tells whether the document needs writing. A missing status line is added, an own one
// is brought up to date, and one without a text command is left alone.
Result<bool> merge_statusline(json::Value& doc, const std::string& command) {
    if (doc.is_null()) doc = json::Value::object();
    if (!doc.is_object()) return not_an_object("the document").take_error();
    auto it = doc.find("statusLine");
    if (it == doc.end()) {
        doc["statusLine"] = statusline_entry(command);
        return true;
    }
    const std::string* current = command_of(*it);
    if (current == nullptr) return false;  // null, a text, a list, an object without a text command
    if (is_own_statusline_command(*current)) {
        // Compared before the assignment below, which replaces the value that current points into.
        if (*current == command) return false;
        *it = statusline_entry(command);
        return true;
    }
    (*it)["command"] = command;
    return true;
}

Result<fs::path> user_settings_path() {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    return *home / ".claude" / "settings.json";
}

// The lock lasts as long as the returned object, so the caller must keep it in a variable.
std::unique_lock<std::mutex> lock_agent_settings() {
    auto p = user_settings_path();
    // Without a home folder nothing can be written; any fixed key serves.
    return lock_path(p ? *p : fs::path("/.claude/settings.json"));
}

namespace {

// stat follows links, so a link whose target is gone counts as missing. write_target cannot
// resolve it either and returns the link's own path.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A settings file that is a link (kept in a dotfiles folder, say) stays a link: the new
// content replaces the file it points to.
fs::path write_target(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    fs::path real = fs::canonical(p, ec);
    return ec ? p : real;
}

}  // namespace

Status update_settings(const fs::path& path, const UpdateOptions& opts,
                       const std::function<Result<bool>(json::Value&)>& change) {
    if (Status s = create_dirs(path.parent_path()); !s) return err("Failed to create .claude directory: " + s.error());
    std::optional<std::string> before;
    json::Value doc = json::Value::object();
    if (path_exists(path)) {
        auto text = read_text_file(path);
        if (!text) return err("Failed to read settings: " + text.error());
        // The raw text is kept for the backup, which therefore still has the comments that
        // stripping removes before parsing.
        before = std::move(text).value();
        auto parsed = json::parse_value(opts.strip_comments ? strip_json_comments(*before) : *before);
        if (!parsed)
            return err("Failed to parse settings.json: " + parsed.error() + ". Please fix the JSON syntax manually.");
        doc = std::move(parsed).value();
    }
    auto changed = change(doc);
    if (!changed) return std::move(changed).take_error();
    // Leaves before the backup, so an unchanged document touches neither file.
    if (!*changed) return ok_status();
    if (opts.backup && before) {
        fs::path backup = path;
        backup += ".marnel-backup";
        // A failed backup is only logged, and the update goes on.
        if (Status s = write_file_atomic(backup, *before); !s)
            log_line("Warning: Failed to create backup of settings.json: " + s.error());
    }
    std::string text;
    try {
        // Serialised in full before the settings file is opened for writing, so an exception here
        // becomes an error and leaves that file as it was.
        text = json::indented(doc);
    } catch (const std::exception& e) {
        return err(std::string("Failed to serialize settings: ") + e.what());
    }
    if (Status s = write_file_atomic(write_target(path), text); !s) return err("Failed to write settings: " + s.error());
    return ok_status();
}

}  // namespace marnel::agent_settings
