// The app's own settings: the Config record (one file per shell kind), the shell choice in
// shell.json, and the small answers of the settings area (model, working directory, health).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "commands/home/shell_lookup.hpp"
#include "support/record.hpp"

namespace marnel::settings::config {

using home::kSettingsFileLimit;
// The size the settings files are read and written up to: kSettingsFileLimit, which a test may
// lower to meet it without writing a gigabyte.
uint64_t& settings_file_limit();

struct SavedTab {
    std::string id, title, projectPath;
    static constexpr std::string_view record_name = "SavedTab";
    static constexpr size_t array_len = 3;
    static auto fields() {
        return std::make_tuple(rec::req("id", &SavedTab::id), rec::req("title", &SavedTab::title),
                               rec::req("projectPath", &SavedTab::projectPath));
    }
};

struct RecentProject {
    std::string path, name, lastOpened;
    static constexpr std::string_view record_name = "RecentProject";
    static constexpr size_t array_len = 3;
    static auto fields() {
        return std::make_tuple(rec::req("path", &RecentProject::path), rec::req("name", &RecentProject::name),
                               rec::req("lastOpened", &RecentProject::lastOpened));
    }
};

// One keyboard shortcut as the page's editor records it: the key's value in lower case and the
// modifiers it asks for, an absent one being false.
struct ShortcutRecord {
    std::string key;
    bool meta = false;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    static constexpr std::string_view record_name = "ShortcutRecord";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = ShortcutRecord;
        auto no = [] { return false; };
        return std::make_tuple(rec::req("key", &S::key), rec::def("meta", &S::meta, no), rec::def("ctrl", &S::ctrl, no),
                               rec::def("alt", &S::alt, no), rec::def("shift", &S::shift, no));
    }
};

inline constexpr uint32_t kDefaultScrollback = 1000;

struct Config {
    std::string theme;
    uint32_t fontSize = 0;
    std::string fontFamily;
    bool panelDefaultOpen = false;
    uint32_t panelWidth = 0;
    std::vector<std::string> expandedSections;
    bool confirmBeforeClear = false;
    std::optional<uint32_t> autoCompactThreshold;
    std::optional<std::string> lastProjectPath;
    std::vector<RecentProject> recentProjects;
    std::vector<SavedTab> savedTabs;
    std::optional<std::string> activeTabId;
    std::optional<uint64_t> maxContextTokens;
    bool notifyOnComplete = false;
    bool playSoundOnComplete = false;
    std::vector<std::string> headerDisplayItems;
    std::string defaultShell;
    std::string wslDistro;
    bool showAllBranches = false;
    std::string externalEditor;
    std::string externalEditorCommand;
    bool windowVibrancy = false;
    bool enableAgentTeams = false;
    bool enableRemoteAccess = false;
    uint32_t remoteAccessPort = 0;
    // The terminals' scrollback lines, and the shortcuts the user changed by action id (the page
    // lays them over its own table). A file written before they were kept reads the defaults.
    uint32_t terminalScrollback = 0;
    std::map<std::string, ShortcutRecord> shortcuts;

    static constexpr std::string_view record_name = "Config";
    static constexpr size_t array_len = 27;
    static auto fields() {
        using C = Config;
        using S = std::string;
        using L = std::vector<std::string>;
        return std::make_tuple(
            rec::req("theme", &C::theme), rec::req("fontSize", &C::fontSize), rec::req("fontFamily", &C::fontFamily),
            rec::req("panelDefaultOpen", &C::panelDefaultOpen), rec::req("panelWidth", &C::panelWidth),
            rec::req("expandedSections", &C::expandedSections), rec::req("confirmBeforeClear", &C::confirmBeforeClear),
            rec::opt("autoCompactThreshold", &C::autoCompactThreshold),
            rec::opt("lastProjectPath", &C::lastProjectPath),
            rec::def("recentProjects", &C::recentProjects, [] { return std::vector<RecentProject>{}; }),
            rec::def("savedTabs", &C::savedTabs, [] { return std::vector<SavedTab>{}; }),
            rec::def("activeTabId", &C::activeTabId, [] { return std::optional<S>{}; }),
            rec::opt("maxContextTokens", &C::maxContextTokens),
            rec::def("notifyOnComplete", &C::notifyOnComplete, [] { return false; }),
            rec::def("playSoundOnComplete", &C::playSoundOnComplete, [] { return false; }),
            rec::def("headerDisplayItems", &C::headerDisplayItems,
                     [] {
                         return L{"context", "model"};
                     }),
            rec::def("defaultShell", &C::defaultShell, [] { return S("powershell"); }),
            rec::def("wslDistro", &C::wslDistro, [] { return S(); }),
            rec::def("showAllBranches", &C::showAllBranches, [] { return false; }),
            rec::def("externalEditor", &C::externalEditor, [] { return S("code"); }),
            rec::def("externalEditorCommand", &C::externalEditorCommand, [] { return S(); }),
            rec::def("windowVibrancy", &C::windowVibrancy, [] { return false; }),
            rec::def("enableAgentTeams", &C::enableAgentTeams, [] { return false; }),
            rec::def("enableRemoteAccess", &C::enableRemoteAccess, [] { return false; }),
            rec::def("remoteAccessPort", &C::remoteAccessPort, [] { return uint32_t{0}; }),
            rec::def("terminalScrollback", &C::terminalScrollback, [] { return kDefaultScrollback; }),
            rec::def("shortcuts", &C::shortcuts, [] { return std::map<S, ShortcutRecord>{}; }));
    }
};

struct ShellConfig {
    std::string defaultShell;
    std::string wslDistro;
    static constexpr std::string_view record_name = "ShellConfig";
    static constexpr size_t array_len = 2;
    static auto fields() {
        return std::make_tuple(rec::req("defaultShell", &ShellConfig::defaultShell),
                               rec::def("wslDistro", &ShellConfig::wslDistro, [] { return std::string(); }));
    }
};

struct DoctorResult {
    std::string status = "ok";
    std::vector<std::string> issues;
    static constexpr std::string_view record_name = "DoctorResult";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("status", &DoctorResult::status), rec::req("issues", &DoctorResult::issues));
    }
};

Config default_config(const std::optional<std::string>& shell);

Result<std::filesystem::path> config_path_for_shell(const std::optional<std::string>& shell);
// The operations behind get_config / set_config (the remote side calls them too).
Result<Config> get_config(const std::optional<std::string>& shell);
Status set_config(const Config& config, const std::optional<std::string>& shell);

Result<std::filesystem::path> shell_config_path();
Result<ShellConfig> get_shell_config();
Status set_shell_config(const ShellConfig& config);

Result<std::string> get_model();
Result<std::string> get_current_project_path();
DoctorResult run_doctor();

// The port the remote server auto-starts on: none when remote access is off; a port of its
// own choice (nullopt inside) for 0; an error text for a port beyond 16 bits.
struct AutoStart {
    bool start = false;
    std::optional<uint16_t> port;
    std::string refusal;  // why it does not start although remote access is on
};
AutoStart remote_auto_start(const Config& c);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::settings::config
