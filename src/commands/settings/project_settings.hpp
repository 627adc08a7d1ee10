// The agent's settings files as the project-settings commands see them: the permission lists of
// any settings file (read only), and a project's .claude/settings.local.json, read strictly,
// moved out of its older layout, and edited through support/shared_json.hpp (locked, re-read
// before it is replaced, every key the app does not model kept with its exact text).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::settings::project {

namespace fs = std::filesystem;

// `permissions` of a settings file, as the permissions view reads it.
struct PermissionsConfig {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    static constexpr std::string_view record_name = "PermissionsConfig";
    static constexpr size_t array_len = 2;
    static auto fields() {
        using V = std::vector<std::string>;
        return std::make_tuple(rec::def("allow", &PermissionsConfig::allow, [] { return V{}; }),
                               rec::def("deny", &PermissionsConfig::deny, [] { return V{}; }));
    }
};

struct ClaudeSettings {
    PermissionsConfig permissions;
    static constexpr std::string_view record_name = "ClaudeSettings";
    static constexpr size_t array_len = 1;
    static auto fields() {
        return std::make_tuple(
            rec::def("permissions", &ClaudeSettings::permissions, [] { return PermissionsConfig{}; }));
    }
};

// The file's ClaudeSettings; none when it is missing, unreadable, not UTF-8 or does not parse.
// A file too large to read fails with the error that names it: its rules are there all the same.
// With `project`, a file of that project folder, read only where it lies inside it (links
// followed), as the project's own files are.
Result<std::optional<ClaudeSettings>> read_claude_settings(const fs::path& file,
                                                           const std::optional<fs::path>& project = std::nullopt);

// The three lists of `permissions` in settings.local.json. Keys the app does not model, at either
// level, are not held here: an edit keeps them in the file as they stand.
struct LocalSettings {
    std::vector<std::string> additional_directories;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// <project>/.claude/settings.local.json, the project path used as the caller gave it.
fs::path local_settings_path(std::string_view project_path);

// The strict reading of a document as LocalSettings: the top level an object; `permissions` an
// object (or an array of up to three lists); each list an array of strings; a modelled key given
// twice, or a null in place of a list or of `permissions`, fails. `src` places the messages.
Result<LocalSettings> parse_local_settings(const json::Node& root, const json::Source& src);
// The older layout's top-level `additionalDirectories` (none when it is absent or empty, or the
// older layout does not read).
std::optional<std::vector<std::string>> legacy_directories(const json::Node& root, const json::Source& src);

// Reads the project's file for listing: missing, unreadable, not strict JSON or leading out of
// the project folder (links followed) gives the empty record (the file is left as it is). A
// file that read cleanly and still keeps its directories in the older layout is moved to the
// current one and written back; a failed write is logged as "Failed to migrate legacy
// settings: {e}" and the migrated record still answered.
LocalSettings migrate_local_settings(std::string_view project_path);

// Reads, migrates and changes the project's file as one locked edit. `change` returns whether
// the lists changed; the file is written when they did or when it was migrated. A file that
// exists but does not read strictly is never written: the answer is "Failed to read
// settings.local.json: {e}" or "Failed to parse settings.local.json: {e}. Please fix the JSON
// syntax manually."; nor is one that leads out of the project folder ("{path} leads outside the
// project folder, to {where}"), even when a folder on the way is swapped for a link meanwhile:
// the file is found, read and written by descriptor from the project folder down. Creates the
// project's .claude folder (and the project folder) first; write errors are the file layer's
// own text. The file is written with `permissions` first, its lists before its other keys, and
// every other key where it stood in the file.
Status edit_local_settings(std::string_view project_path, const std::function<bool(LocalSettings&)>& change);

}  // namespace marnel::settings::project
