/*
 * Merges the permission rules of up to four settings files into one list in which a rule text
 * appears once. The files are first read in a fixed order, the user's before the project's; two
 * passes over what was read then gather the allowed texts and after them the denied ones. When
 * that yields nothing, three built-in rules are returned instead.
 */
#include "commands/settings/permissions.hpp"

#include <filesystem>
#include <unordered_set>

#include "commands/home/claude_home.hpp"
#include "commands/settings/project_settings.hpp"
#include "support/home_folders.hpp"

namespace marnel::settings::permissions {

namespace fs = std::filesystem;
using settings::project::ClaudeSettings;

Result<std::vector<PermissionRule>> get_permissions(const std::optional<std::string>& project_path) {
    auto claude_home = home::resolve_claude_home();
    if (!claude_home) return std::move(claude_home).take_error();

    // Each file, and the project folder it must lie inside for a file of the project's.
    std::vector<std::pair<fs::path, std::optional<fs::path>>> files;
    // Without a home folder there is no ~/.claude.json to read; a file of that name in the
    // working folder is not the user's.
    if (auto home = user_home_dir()) files.emplace_back(*home / ".claude.json", std::nullopt);
    files.emplace_back(*claude_home / "settings.json", std::nullopt);
    // A project path with a NUL drops the project's files but still lists the user's rules.
    if (project_path && project_path->find('\0') == std::string::npos) {
        const fs::path project(*project_path);
        files.emplace_back(project / ".claude" / "settings.json", project);
        files.emplace_back(project / ".claude" / "settings.local.json", project);
    }
    std::vector<ClaudeSettings> sources;
    for (const auto& [f, project] : files) {
        auto s = settings::project::read_claude_settings(f, project);
        // An error from one file ends the whole call, while an empty optional just means that file
        // adds no source.
        if (!s) return std::move(s).take_error();
        if (*s) sources.push_back(std::move(**s));
    }

    std::vector<PermissionRule> out;
    std::unordered_set<std::string> seen;
    // The allow pass must run first, because the first insertion of a text decides its state. If
    // the user's file denies "Bash" and the project's local file allows it, the list holds "Bash"
    // once, enabled.
    for (bool allowed : {true, false})
        for (const auto& s : sources)
            for (const auto& text : allowed ? s.permissions.allow : s.permissions.deny)
                if (seen.insert(text).second) out.push_back({text, allowed, std::nullopt});
    // A single denied rule is enough to keep these defaults out; settings files that exist but
    // hold no rules still lead here.
    if (out.empty())
        return std::vector<PermissionRule>{
            {"Read", true, "Read files"}, {"Edit", true, "Edit files"}, {"Bash", true, "Execute commands"}};
    return out;
}

namespace {

namespace arg = commands::arg;

const commands::CommandEntry kCommands[] = {
    commands::bind<&get_permissions>("get_permissions", arg::opt_path("projectPath")).remote(),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::settings::permissions
