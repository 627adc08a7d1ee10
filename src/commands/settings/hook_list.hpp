// Hook listing (the hook commands of the user's and the project's agent settings, the app's own
// left out) and the fixed skill source list.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "support/record.hpp"

namespace marnel::settings::hook_list {

struct HookInfo {
    std::string name, event, command, scope;
    static constexpr std::string_view record_name = "HookInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("name", &HookInfo::name), rec::req("event", &HookInfo::event),
                               rec::req("command", &HookInfo::command), rec::req("scope", &HookInfo::scope));
    }
};

struct RepositorySource {
    std::string id, url, name, type;
    uint32_t itemCount = 0;
    static constexpr std::string_view record_name = "RepositorySource";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using R = RepositorySource;
        return std::make_tuple(rec::req("id", &R::id), rec::req("url", &R::url), rec::req("name", &R::name),
                               rec::req("type", &R::type), rec::req("itemCount", &R::itemCount));
    }
};

// The HookInfo items of one settings file; empty when it is missing, unreadable or malformed, an
// error that names it when it is too large to read. With `project`, a file of that project
// folder, read only where it lies inside it (links followed): a repository may link its .claude
// folder to the user's own settings.
Result<std::vector<HookInfo>> collect_settings_hooks(
    const std::filesystem::path& file, const std::string& scope,
    const std::optional<std::filesystem::path>& project = std::nullopt);
Result<std::vector<HookInfo>> get_hooks(const std::optional<std::string>& project_path);
std::vector<RepositorySource> get_repositories();

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::settings::hook_list
