/*
 * Lists the plugins that the agent's settings enable, with details from its register of installed
 * plugins. get_plugins reads the on/off maps of the user's file and, given a project, its shared
 * and local files, then loads the register and joins the two by the full plugin key. The settings
 * decide what is listed; the register only fills in version, path and install time. Failures are
 * treated differently: a malformed settings file counts as empty, while a register that exists but
 * cannot be read or parsed fails the call.
 */
#include "commands/settings/plugins.hpp"

#include <tuple>
#include <utility>

#include "commands/home/claude_home.hpp"
#include "commands/hooks/agent_settings.hpp"
#include "support/file_read.hpp"

namespace marnel::settings::plugins {

namespace fs = std::filesystem;

namespace {

// The agent's plugin register, plugins/installed_plugins.json. Read, never written.
struct InstalledPluginEntry {
    std::string scope, installPath, version;
    std::optional<std::string> installedAt;
    static constexpr std::string_view record_name = "InstalledPluginEntry";
    static constexpr size_t array_len = 4;
    static auto fields() {
        using E = InstalledPluginEntry;
        return std::make_tuple(rec::req("scope", &E::scope), rec::req("installPath", &E::installPath),
                               rec::req("version", &E::version), rec::opt("installedAt", &E::installedAt));
    }
};

// Plugin key to its installations; a key given twice keeps its later list.
struct PluginMap {
    std::map<std::string, std::vector<InstalledPluginEntry>> entries;
};

struct InstalledPluginsFile {
    uint32_t version = 0;
    PluginMap plugins;
    static constexpr std::string_view record_name = "InstalledPluginsFile";
    static constexpr size_t array_len = 2;
    static auto fields() {
        return std::make_tuple(rec::req("version", &InstalledPluginsFile::version),
                               rec::req("plugins", &InstalledPluginsFile::plugins));
    }
};

}  // namespace
}  // namespace marnel::settings::plugins

namespace marnel::rec {
// Plugin keys are free text, so the map needs its own codec, declared before from_agent_text is
// used on InstalledPluginsFile.
template <>
struct Codec<settings::plugins::PluginMap> {
    static Result<settings::plugins::PluginMap> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Object) return type_error(n, "a map", src);
        settings::plugins::PluginMap m;
        for (const auto& member : n.members) {
            auto list = Codec<std::vector<settings::plugins::InstalledPluginEntry>>::read(member.value, src);
            // One bad installation record fails the whole register, and with it get_plugins.
            if (!list) return std::move(list).take_error();
            m.entries.insert_or_assign(member.key, std::move(list).value());
        }
        return m;
    }
    // Gives an empty object whatever the map holds, so a register written back through this codec
    // would lose its plugins.
    static json::Ordered write(const settings::plugins::PluginMap&) { return json::Ordered::object(); }
};
}  // namespace marnel::rec

namespace marnel::settings::plugins {

namespace {

// The register grows with the plugins installed, as the agent's other files grow with use.
constexpr uint64_t kRegisterLimit = kGrowingFileLimit;

bool present(const fs::path& p) {
    // The error_code overload makes a failed check answer false instead of throwing.
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

// The plugin switches of one settings file, both true and false. Missing, unreadable and malformed
// files give an empty map; an error is returned only for a file that is too large.
Result<std::map<std::string, bool>> read_enabled_plugins(const fs::path& settings_file,
                                                         const std::optional<fs::path>& project) {
    std::map<std::string, bool> out;
    if (!present(settings_file)) return out;
    auto text = hooks::agent_settings::read_settings_text(settings_file, project);
    if (!text) {
        if (is_too_large(text.error())) return std::move(text).take_error();
        return out;
    }
    auto root = json::parse_agent_members(*text, {"enabledPlugins"});
    if (!root) return out;
    const json::Value value = json::to_value(*root);
    if (!value.is_object()) return out;
    auto it = value.find("enabledPlugins");
    if (it == value.end() || !it->is_object()) return out;
    // Values that are not booleans are passed over singly: {"a@m": true, "b@m": "yes"} gives just
    // a@m.
    for (auto m = it->begin(); m != it->end(); ++m)
        if (m.value().is_boolean()) out[m.key()] = m.value().get<bool>();
    return out;
}

Result<std::vector<PluginInfo>> get_plugins(const std::optional<std::string>& project_path) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    // A vector keeps the files in the order user, project, project-local, which the scope choice
    // below depends on.
    std::vector<std::pair<std::string, std::map<std::string, bool>>> maps;
    std::vector<std::tuple<const char*, fs::path, std::optional<fs::path>>> files = {
        {"user", *home / "settings.json", std::nullopt}};
    if (project_path) {
        const fs::path project(*project_path);
        const fs::path dot_claude = project / ".claude";
        files.emplace_back("project", dot_claude / "settings.json", project);
        files.emplace_back("project-local", dot_claude / "settings.local.json", project);
    }
    for (const auto& [label, file, project] : files) {
        auto map = read_enabled_plugins(file, project);
        if (!map) return std::move(map).take_error();
        maps.emplace_back(label, std::move(*map));
    }

    InstalledPluginsFile installed;
    fs::path register_path = *home / "plugins" / "installed_plugins.json";
    // Without a register the record stays empty, and enabled plugins are listed with no version or
    // path.
    if (present(register_path)) {
        auto text = read_text_file(register_path, kRegisterLimit);
        if (!text) return std::move(text).take_error();
        auto parsed = rec::from_agent_text<InstalledPluginsFile>(*text);
        if (!parsed) return std::move(parsed).take_error();
        installed = std::move(parsed).value();
    }

    // The last file that enables a key decides its scope; false neither adds nor hides one.
    std::map<std::string, std::string> enabled;
    // With a key true in the user's file and false in the project's, the scope stays "user"; if
    // the local file also has it true, the scope becomes "project-local".
    for (const auto& [label, map] : maps)
        for (const auto& [key, on] : map)
            if (on) enabled[key] = label;

    std::vector<PluginInfo> out;
    // The map is sorted, so plugins come out in key order, not in the order of the files.
    for (const auto& [key, label] : enabled) {
        PluginInfo p;
        // The name ends at the first @ and the marketplace at the second, if there is one:
        // "fmt@tools@x" has them at 3 and 9, giving "fmt" and the 5 characters "tools". For a key
        // without @, substr takes the whole key as the name and the marketplace is not set.
        size_t at = key.find('@');
        p.name = key.substr(0, at);
        if (at != std::string::npos) {
            size_t next = key.find('@', at + 1);
            p.marketplace = key.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        }
        auto found = installed.plugins.entries.find(key);
        // An installation list may be empty, and front() on an empty vector is undefined. When
        // there are several installations the first is used, whatever its scope.
        if (found != installed.plugins.entries.end() && !found->second.empty()) {
            const auto& first = found->second.front();
            p.version = first.version;
            p.path = first.installPath;
            p.installedAt = first.installedAt.value_or("");
        }
        // The scope is that of the settings file which enabled the plugin, not the one recorded in
        // the register.
        p.scope = label;
        out.push_back(std::move(p));
    }
    return out;
}

namespace {

namespace arg = commands::arg;

const commands::CommandEntry kCommands[] = {
    commands::bind<&get_plugins>("get_plugins", arg::opt_path("projectPath")).remote(),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::settings::plugins
