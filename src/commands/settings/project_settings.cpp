#include "commands/settings/project_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "commands/hooks/agent_settings.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/log.hpp"
#include "support/shared_json.hpp"

namespace marnel::settings::project {

using json::Node;
using json::Source;

Result<std::optional<ClaudeSettings>> read_claude_settings(const fs::path& file,
                                                           const std::optional<fs::path>& project) {
    using Read = std::optional<ClaudeSettings>;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return Read();
    auto text = hooks::agent_settings::read_settings_text(file, project);
    if (!text) {
        if (is_too_large(text.error())) return std::move(text).take_error();
        return Read();
    }
    // ~/.claude.json is one of these files: only `permissions` is built, not every project's history.
    auto parsed = rec::from_agent_members<ClaudeSettings>(*text);
    if (!parsed) return Read();
    return Read(std::move(parsed).value());
}

fs::path local_settings_path(std::string_view project_path) {
    return fs::path(std::string(project_path)) / ".claude" / "settings.local.json";
}

namespace {

fs::path project_folder(std::string_view project_path) {
    return project_path.empty() ? fs::path(".") : fs::path(std::string(project_path));
}

constexpr std::string_view kDirs = "additionalDirectories";

bool is_list_key(std::string_view k) { return k == kDirs || k == "allow" || k == "deny"; }

// The array form of `permissions`: up to three lists in the order of the object's keys.
struct PermissionLists {
    std::vector<std::string> additional_directories, allow, deny;
    static constexpr std::string_view record_name = "LocalSettingsPermissions";
    static constexpr size_t array_len = 3;
    static auto fields() {
        using V = std::vector<std::string>;
        auto none = [] { return V{}; };
        return std::make_tuple(rec::def("additionalDirectories", &PermissionLists::additional_directories, none),
                               rec::def("allow", &PermissionLists::allow, none),
                               rec::def("deny", &PermissionLists::deny, none));
    }
};

Error duplicate(const Node::Member& m, const Source& src) {
    return err("duplicate field `" + m.key + "`" + src.at(m.key_end));
}

Status read_permissions(const Node& n, const Source& src, LocalSettings& out) {
    if (n.kind == Node::Kind::Array) {
        auto lists = rec::Codec<PermissionLists>::read(n, src);
        if (!lists) return std::move(lists).take_error();
        out.additional_directories = std::move(lists->additional_directories);
        out.allow = std::move(lists->allow);
        out.deny = std::move(lists->deny);
        return ok_status();
    }
    if (n.kind != Node::Kind::Object) return rec::type_error(n, "struct LocalSettingsPermissions", src);
    bool seen[3] = {};
    for (const auto& m : n.members) {
        if (!is_list_key(m.key)) continue;
        const int k = m.key == kDirs ? 0 : m.key == "allow" ? 1 : 2;
        if (seen[k]) return duplicate(m, src);
        seen[k] = true;
        auto list = rec::Codec<std::vector<std::string>>::read(m.value, src);
        if (!list) return std::move(list).take_error();
        (k == 0 ? out.additional_directories : k == 1 ? out.allow : out.deny) = std::move(list).value();
    }
    return ok_status();
}

// The file's entries of one list that hold half a surrogate pair (their literals to keep), by
// the text they show.
using KeptLiterals = std::multimap<std::string, const Node*>;

void keep_literals(const Node* list, KeptLiterals& kept) {
    if (list == nullptr || list->kind != Node::Kind::Array) return;
    for (const auto& e : list->items)
        if (e.kind == Node::Kind::String && !e.raw.empty()) kept.emplace(e.s, &e);
}

// The file's list of `key` inside `permissions` (either of its forms), and for the directories
// the older layout's list too: where the entries the record holds came from.
KeptLiterals literals_of(const Node& root, std::string_view key) {
    KeptLiterals kept;
    if (root.kind != Node::Kind::Object) return kept;
    const Node* perms = json::last_member(root, "permissions");
    if (perms != nullptr && perms->kind == Node::Kind::Object) {
        keep_literals(json::last_member(*perms, key), kept);
    } else if (perms != nullptr && perms->kind == Node::Kind::Array) {
        const size_t at = key == kDirs ? 0 : key == "allow" ? 1 : 2;
        if (at < perms->items.size()) keep_literals(&perms->items[at], kept);
    }
    if (key == kDirs) keep_literals(json::last_member(root, kDirs), kept);
    return kept;
}

// The list's entries as strings; one the file held with half a surrogate pair keeps its
// literal, so an entry the edit did not touch keeps its exact text.
Node string_list(const std::vector<std::string>& items, KeptLiterals kept) {
    Node a;
    a.kind = Node::Kind::Array;
    for (const auto& s : items) {
        auto from_file = kept.find(s);
        if (from_file != kept.end()) {
            a.items.push_back(*from_file->second);
            kept.erase(from_file);
            continue;
        }
        Node e;
        e.kind = Node::Kind::String;
        e.s = s;
        a.items.push_back(std::move(e));
    }
    return a;
}

// The members of `obj` in order, a key given twice once, in the place of its later value.
std::vector<const Node::Member*> members_once(const Node& obj) {
    std::vector<const Node::Member*> out;
    for (size_t k = 0; k < obj.members.size(); ++k) {
        bool later = false;
        for (size_t j = k + 1; j < obj.members.size() && !later; ++j)
            later = json::same_key(obj.members[j], obj.members[k]);
        if (!later) out.push_back(&obj.members[k]);
    }
    return out;
}

// The document with `lists` in place of the file's: `permissions` first, holding the non-empty
// lists and then the object's other keys where they stood; the top level keeps its other keys
// where they stood, less the older layout's list once it has moved.
Node with_lists(const Node& root, const LocalSettings& lists, bool drop_legacy) {
    Node perms;
    perms.kind = Node::Kind::Object;
    const std::pair<std::string_view, const std::vector<std::string>*> own[] = {
        {kDirs, &lists.additional_directories}, {"allow", &lists.allow}, {"deny", &lists.deny}};
    for (const auto& [key, list] : own)
        if (!list->empty())
            perms.members.push_back({std::string(key), Node::npos, string_list(*list, literals_of(root, key))});
    Node out;
    out.kind = Node::Kind::Object;
    out.members.push_back({"permissions", Node::npos, Node{}});
    for (const Node::Member* m : members_once(root)) {
        if (m->key == "permissions") {
            if (m->value.kind == Node::Kind::Object)
                for (const Node::Member* p : members_once(m->value))
                    if (!is_list_key(p->key)) perms.members.push_back(*p);
            continue;
        }
        if (drop_legacy && m->key == kDirs) continue;
        out.members.push_back(*m);
    }
    out.members.front().value = std::move(perms);
    return out;
}

// An object of the file's own layout: its members in the order they stand (with_lists has made
// the keys unique), each value at `level` + 1 in the shared layout, its objects' keys sorted;
// `permissions` of the top level is itself of the file's own layout.
void append_in_order(std::string& out, const Node& obj, size_t level) {
    if (obj.members.empty()) {
        out += "{}";
        return;
    }
    const std::string inner = "\n" + std::string(2 * (level + 1), ' ');
    out.push_back('{');
    for (size_t k = 0; k < obj.members.size(); ++k) {
        const auto& m = obj.members[k];
        if (k > 0) out.push_back(',');
        out += inner;
        json::append_key(out, m);
        out += ": ";
        if (level == 0 && m.key == "permissions" && m.value.kind == Node::Kind::Object) {
            append_in_order(out, m.value, level + 1);
            continue;
        }
        // The value's own line breaks take the member's depth; a string never holds a raw one.
        for (char c : json::indented_sorted(m.value)) {
            if (c == '\n') out += inner;
            else out.push_back(c);
        }
    }
    out += "\n" + std::string(2 * level, ' ') + "}";
}

std::string written_form(const Node& root) {
    if (root.kind != Node::Kind::Object) return json::indented_sorted(root);
    std::string out;
    append_in_order(out, root, 0);
    return out;
}

// Whether the older layout's list moves into `permissions`; moves it when it does.
bool migrate(const Node& root, LocalSettings& s) {
    if (!s.additional_directories.empty()) return false;
    auto legacy = legacy_directories(root, Source{});
    if (!legacy) return false;
    s.additional_directories = std::move(*legacy);
    return true;
}

shared_json::Options edit_options(std::string_view project_path) {
    shared_json::Options o;
    o.size_limit = hooks::agent_settings::kAgentSettingsLimit;
    o.inside_project = project_folder(project_path);
    o.make_folders = true;  // the project's .claude folder, and the project folder itself
    o.text_form = written_form;
    o.wording = [](shared_json::Stage stage, const std::string& e) {
        switch (stage) {
            case shared_json::Stage::Read: return "Failed to read settings.local.json: " + e;
            case shared_json::Stage::Parse:
                return "Failed to parse settings.local.json: " + e + ". Please fix the JSON syntax manually.";
            case shared_json::Stage::Write: break;
        }
        return e;
    };
    return o;
}

// One edit of the file: read strictly (a document that does not read as LocalSettings fails
// the edit, so it is never written), migrated, changed, written when anything changed.
Status edit_file(std::string_view project_path, const std::function<bool(LocalSettings&)>& change) {
    const auto opts = edit_options(project_path);
    return shared_json::edit(local_settings_path(project_path), opts, [&](shared_json::Document& doc) -> Result<bool> {
        auto parsed = parse_local_settings(doc.root(), Source{});
        if (!parsed) return err(opts.wording(shared_json::Stage::Parse, parsed.error()));
        LocalSettings s = std::move(parsed).value();
        const bool migrated = migrate(doc.root(), s);
        const bool changed = change(s);
        if (!migrated && !changed) return false;
        if (Status st = doc.set({}, with_lists(doc.root(), s, migrated)); !st) return std::move(st).take_error();
        return true;
    });
}

struct Read {
    bool exists = false;
    std::optional<std::string> error;  // the file is there and does not read strictly
    LocalSettings settings;
    bool needs_migration = false;
};

Read read_local(std::string_view project_path) {
    Read r;
    // A file that leads out of its project (a committed link to the user's own settings, or a
    // linked .claude folder) is neither read nor written; it is read where it was found inside.
    auto place = place_in_project(project_folder(project_path), local_settings_path(project_path), false);
    if (!place) {
        r.error = place.error();
        return r;
    }
    if (!*place) return r;
    const Place& at = **place;
    struct stat st {};
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return r;
    r.exists = true;
    const auto opts = edit_options(project_path);
    auto text = read_text_file_at(at.folder.get(), at.name, hooks::agent_settings::kAgentSettingsLimit);
    if (!text) {
        r.error = opts.wording(shared_json::Stage::Read, text.error());
        return r;
    }
    const Source src{*text, true};
    auto root = json::parse_agent_node(*text);  // as the edit reads it
    if (!root) {
        r.error = opts.wording(shared_json::Stage::Parse, root.error());
        return r;
    }
    auto parsed = parse_local_settings(*root, src);
    if (!parsed) {
        r.error = opts.wording(shared_json::Stage::Parse, parsed.error());
        // The listing still shows a list the older layout holds; nothing is written.
        if (auto legacy = legacy_directories(*root, src)) r.settings.additional_directories = std::move(*legacy);
        return r;
    }
    r.settings = std::move(parsed).value();
    r.needs_migration = migrate(*root, r.settings);
    return r;
}

}  // namespace

Result<LocalSettings> parse_local_settings(const Node& root, const Source& src) {
    if (root.kind != Node::Kind::Object) return rec::type_error(root, "struct LocalSettings", src);
    LocalSettings out;
    bool seen = false;
    for (const auto& m : root.members) {
        if (m.key != "permissions") continue;
        if (seen) return duplicate(m, src);
        seen = true;
        if (Status s = read_permissions(m.value, src, out); !s) return std::move(s).take_error();
    }
    return out;
}

std::optional<std::vector<std::string>> legacy_directories(const Node& root, const Source& src) {
    const Node* list = nullptr;
    if (root.kind == Node::Kind::Object) {
        for (const auto& m : root.members) {
            if (m.key != kDirs) continue;
            if (list != nullptr) return std::nullopt;  // given twice: the older layout does not read
            list = &m.value;
        }
    } else if (root.kind == Node::Kind::Array) {
        if (root.items.size() > 1) return std::nullopt;
        if (!root.items.empty()) list = &root.items[0];
    } else {
        return std::nullopt;
    }
    if (list == nullptr) return std::nullopt;
    auto items = rec::Codec<std::vector<std::string>>::read(*list, src);
    if (!items || items->empty()) return std::nullopt;
    return std::move(items).value();
}

LocalSettings migrate_local_settings(std::string_view project_path) {
    Read r = read_local(project_path);
    if (r.needs_migration) {
        if (Status s = edit_file(project_path, [](LocalSettings&) { return false; }); !s)
            log_line("Failed to migrate legacy settings: " + s.error());
    }
    return std::move(r.settings);
}

Status edit_local_settings(std::string_view project_path, const std::function<bool(LocalSettings&)>& change) {
    // Read first for the message's line and column; the edit reads the file again under its lock.
    Read r = read_local(project_path);
    if (r.error) return err(*r.error);
    return edit_file(project_path, change);
}

}  // namespace marnel::settings::project
