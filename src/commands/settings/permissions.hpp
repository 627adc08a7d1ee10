// The permission rules the agent's settings allow or deny: ~/.claude.json, the Claude home's
// settings.json and the project's settings.json and settings.local.json, each rule text once.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::settings::permissions {

struct PermissionRule {
    std::string name;  // the rule text as the file writes it
    bool enabled = false;
    std::optional<std::string> description;  // only the default rules have one
    static constexpr std::string_view record_name = "PermissionRule";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("name", &PermissionRule::name), rec::req("enabled", &PermissionRule::enabled),
                               rec::opt("description", &PermissionRule::description));
    }
};

// Allowed texts of every source in source order, then the denied ones; a text already listed
// is skipped, so an allow wins over a deny. No rule at all: the three default rules.
// Fails only when the Claude home cannot be found.
Result<std::vector<PermissionRule>> get_permissions(const std::optional<std::string>& project_path);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::settings::permissions
