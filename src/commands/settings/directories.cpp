/*
 * Lists, extends and trims the extra directories kept in a project's local settings. Listing takes
 * the stored texts from migrate_local_settings and tests them against the disk. Adding and
 * removing hand edit_local_settings a callback that changes the list in place and answers whether
 * it needs writing. A project path with a NUL character lists nothing and is an error for the two
 * edits.
 */
#include "commands/settings/directories.hpp"

#include <algorithm>
#include <filesystem>

#include "commands/settings/project_settings.hpp"
#include "support/utf.hpp"

namespace marnel::settings::directories {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNulPath = "path holds a NUL character";

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_absolute_entry(std::string_view e) {
    if (e.starts_with("/") || e.starts_with("\\\\")) return true;
    if (e.empty()) return false;
    // For "C:\x" the index ends at 1, where the colon stands; for "é:" it ends at 2, since that
    // letter takes two bytes in UTF-8. A one-character entry leaves it at the end, hence the size
    // test.
    size_t i = 0;
    (void)utf::next_char(e, i);  // the second character, not the second byte
    return i < e.size() && e[i] == ':';
}

}  // namespace

std::string resolve_entry(std::string_view project_path, std::string_view entry) {
    if (is_absolute_entry(entry)) return std::string(entry);
    // The join does not normalise: "../lib" under "/p" becomes "/p/../lib".
    return (fs::path(std::string(project_path)) / std::string(entry)).string();
}

std::vector<DirectoryInfo> get_directories(const std::optional<std::string>& project_path) {
    std::vector<DirectoryInfo> out;
    if (!project_path || holds_nul(*project_path)) return out;
    for (auto& entry : settings::project::migrate_local_settings(*project_path).additional_directories) {
        DirectoryInfo d;
        // An entry holding a NUL is still listed, as not valid, so the user can see it and remove
        // it.
        if (!holds_nul(entry)) {
            std::error_code ec;
            d.is_valid = fs::is_directory(resolve_entry(*project_path, entry), ec);
        }
        // Moved only after the check above, which still reads the entry.
        d.path = std::move(entry);
        out.push_back(std::move(d));
    }
    return out;
}

Status add_directory(const std::string& project_path, const std::string& path) {
    if (holds_nul(project_path)) return err(kNulPath);
    return settings::project::edit_local_settings(project_path, [&](settings::project::LocalSettings& s) {
        auto& dirs = s.additional_directories;
        // The comparison is by text, so "src" and "./src" can both be listed.
        if (std::find(dirs.begin(), dirs.end(), path) != dirs.end()) return false;
        dirs.push_back(path);
        return true;
    });
}

Status remove_directory(const std::string& project_path, const std::string& path) {
    if (holds_nul(project_path)) return err(kNulPath);
    return settings::project::edit_local_settings(project_path, [&](settings::project::LocalSettings& s) {
        std::erase(s.additional_directories, path);
        return true;
    });
}

namespace {

namespace arg = commands::arg;

const commands::CommandEntry kCommands[] = {
    commands::bind<&get_directories>("get_directories", arg::opt_path("projectPath")).remote(),
    commands::bind<&add_directory>("add_directory", arg::path("projectPath"), arg::path("path")).remote(),
    commands::bind<&remove_directory>("remove_directory", arg::path("projectPath"), arg::path("path")).remote(),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::settings::directories
