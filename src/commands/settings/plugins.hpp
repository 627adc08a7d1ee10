// Installed plugins: the plugins the agent's settings files enable for a project, with what the
// agent's plugin register records for each.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "support/record.hpp"

namespace marnel::settings::plugins {

struct PluginInfo {
    std::string name, marketplace, version, scope, path, installedAt;
    static constexpr std::string_view record_name = "PluginInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using P = PluginInfo;
        return std::make_tuple(rec::req("name", &P::name), rec::req("marketplace", &P::marketplace),
                               rec::req("version", &P::version), rec::req("scope", &P::scope),
                               rec::req("path", &P::path), rec::req("installedAt", &P::installedAt));
    }
};

// A settings file's `enabledPlugins` members whose values are booleans; empty for a file that is
// missing, unreadable, not strict JSON or without that object, an error that names it for one
// too large to read. With `project`, a file of that project folder, read only where it lies
// inside it (links followed).
Result<std::map<std::string, bool>> read_enabled_plugins(
    const std::filesystem::path& settings_file, const std::optional<std::filesystem::path>& project = std::nullopt);

// Fails with the Claude home's error, or with the register's own read or parse error when
// plugins/installed_plugins.json exists but does not read. Answered in byte order of the keys.
Result<std::vector<PluginInfo>> get_plugins(const std::optional<std::string>& project_path);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::settings::plugins
