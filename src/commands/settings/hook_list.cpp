/*
 * Collects the hook commands found in the agent's settings files and serves a fixed list of skill
 * sources. get_hooks runs collect_settings_hooks over the user's file, then over the project's
 * shared and local ones, and joins the results in that order without merging repeats. Each file is
 * decoded through the strict records below, with a hand-written codec for the map of events, and
 * is then flattened to one item per command.
 */
#include "commands/settings/hook_list.hpp"

#include <algorithm>
#include <utility>

#include "commands/home/claude_home.hpp"
#include "commands/hooks/agent_settings.hpp"
#include "support/file_read.hpp"
#include "support/utf.hpp"

namespace marnel::settings::hook_list {

namespace fs = std::filesystem;

namespace {

// The hooks part of an agent settings file, read strictly: a value of the wrong kind, a missing
// `command` or a repeated key of these records makes the whole file malformed.
struct HookCommand {
    std::optional<std::string> type;
    std::string command;
    static constexpr std::string_view record_name = "HookCommand";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::opt("type", &HookCommand::type), rec::req("command", &HookCommand::command));
    }
};

struct HookEntry {
    std::optional<std::string> matcher;
    std::vector<HookCommand> hooks;
    static constexpr std::string_view record_name = "HookEntry";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::opt("matcher", &HookEntry::matcher),
                               rec::def("hooks", &HookEntry::hooks, [] { return std::vector<HookCommand>{}; }));
    }
};

// Event name to entries; a name given twice keeps its later list.
struct EventMap {
    // A vector rather than a sorted map, so that hooks are listed in the order the file names
    // their events.
    std::vector<std::pair<std::string, std::vector<HookEntry>>> events;
};

struct HooksConfig {
    EventMap hooks;
    static constexpr std::string_view record_name = "HooksConfig";
    static constexpr size_t array_len = 0;
    static auto fields() {
        // A settings file without a hooks member is valid and gives an empty map, not an error.
        return std::make_tuple(rec::def("hooks", &HooksConfig::hooks, [] { return EventMap{}; }));
    }
};

}  // namespace
}  // namespace marnel::settings::hook_list

namespace marnel::rec {
// The record reader works with fixed field names, while event names are free keys, so the map
// needs its own codec. It has to be declared before from_agent_members is used on HooksConfig
// below.
template <>
struct Codec<settings::hook_list::EventMap> {
    static Result<settings::hook_list::EventMap> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Object) return type_error(n, "a map", src);
        settings::hook_list::EventMap m;
        for (const auto& member : n.members) {
            auto list = Codec<std::vector<settings::hook_list::HookEntry>>::read(member.value, src);
            if (!list) return std::move(list).take_error();
            auto same =
                std::find_if(m.events.begin(), m.events.end(), [&](const auto& e) { return e.first == member.key; });
            // A repeated event takes the later list but keeps its first place: with keys A, B, A
            // the result is A with the second list, then B.
            if (same != m.events.end()) same->second = std::move(list).value();
            else m.events.emplace_back(member.key, std::move(list).value());
        }
        return m;
    }
    // Gives an empty object whatever the map holds, so saving a HooksConfig through this codec
    // would lose its hooks.
    static json::Ordered write(const settings::hook_list::EventMap&) { return json::Ordered::object(); }
};
}  // namespace marnel::rec

namespace marnel::settings::hook_list {

Result<std::vector<HookInfo>> collect_settings_hooks(const fs::path& file, const std::string& scope,
                                                     const std::optional<fs::path>& project) {
    std::vector<HookInfo> out;
    auto text = hooks::agent_settings::read_settings_text(file, project);
    if (!text) {
        // Size is the one read failure passed on; for the others the file counts as having no
        // hooks.
        if (is_too_large(text.error())) return std::move(text).take_error();
        return out;
    }
    auto config = rec::from_agent_members<HooksConfig>(*text);
    if (!config) return out;
    for (const auto& [event, entries] : config->hooks.events) {
        std::string lower = utf::to_lower(event);
        for (const auto& entry : entries) {
            // The number in a name is the command's position within its own entry, starting at 1.
            // If an entry of "Stop" holds the app's own hook followed by two others, these become
            // "stop-2" and "stop-3". Counting restarts with the next entry, so two entries of one
            // event can both yield "stop-1"; a name is not a unique key.
            for (size_t k = 0; k < entry.hooks.size(); ++k) {
                const std::string& command = entry.hooks[k].command;
                if (hooks::agent_settings::is_own_hook_command(command)) continue;  // its position still counts
                out.push_back({lower + "-" + std::to_string(k + 1), event, command, scope});
            }
        }
    }
    return out;
}

Result<std::vector<HookInfo>> get_hooks(const std::optional<std::string>& project_path) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    auto out = collect_settings_hooks(*home / "settings.json", "user");
    if (!out) return out;
    if (project_path) {
        fs::path project(*project_path);
        for (const char* name : {"settings.json", "settings.local.json"}) {
            // Passing the project makes the reader refuse a file that lies outside it. The
            // string_view in the scope test makes it compare characters; two plain char pointers
            // would compare addresses.
            auto more = collect_settings_hooks(project / ".claude" / name,
                                               name == std::string_view("settings.json") ? "project" : "project-local",
                                               project);
            // One oversized file fails the whole listing, even when hooks were already gathered
            // from the earlier ones.
            if (!more) return more;
            for (auto&& h : *more) out->push_back(std::move(h));
        }
    }
    return out;
}

std::vector<RepositorySource> get_repositories() {
    return {RepositorySource{"1", "anthropic/official-skills", "Anthropic Official", "skills", 12}};
}

namespace {

namespace arg = commands::arg;

// The skill source list is fixed; adding and removing sources is accepted and does nothing.
Status add_repository(const std::string&, const std::string&) { return ok_status(); }
Status remove_repository(const std::string&) { return ok_status(); }

// Of these four commands, get_hooks alone is marked remote().
const commands::CommandEntry kCommands[] = {
    commands::bind<&get_hooks>("get_hooks", arg::opt_path("projectPath")).remote(),
    commands::bind<&get_repositories>("get_repositories"),
    commands::bind<&add_repository>("add_repository", arg::text("url"), arg::text("repositoryType")),
    commands::bind<&remove_repository>("remove_repository", arg::text("id")),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::settings::hook_list
