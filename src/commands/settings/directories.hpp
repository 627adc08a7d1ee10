// A project's additional directories: the `additionalDirectories` list inside `permissions` of
// its .claude/settings.local.json, listed with whether each names a folder, added to and
// removed from.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::settings::directories {

struct DirectoryInfo {
    std::string path;  // as stored in the file
    bool is_valid = false;
    static constexpr std::string_view record_name = "DirectoryInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("path", &DirectoryInfo::path), rec::req("isValid", &DirectoryInfo::is_valid));
    }
};

// The path an entry names: itself when absolute ("/…", "\\…", or a drive "X:…"), else
// the project folder joined with it.
std::string resolve_entry(std::string_view project_path, std::string_view entry);

// Never fails: no project, or a file that does not read, lists nothing.
std::vector<DirectoryInfo> get_directories(const std::optional<std::string>& project_path);
// Appends the path unless the list holds that exact text already (then nothing is written).
Status add_directory(const std::string& project_path, const std::string& path);
// Removes every entry of exactly that text; writes the file in every case.
Status remove_directory(const std::string& project_path, const std::string& path);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::settings::directories
