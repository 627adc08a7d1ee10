// Agent definitions of the Claude home and of a project: Markdown files, or folders holding
// AGENT.md, in an `agents` folder, named by their front matter.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "support/file_read.hpp"
#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::skills::agents {

struct AgentInfo {
    std::string name;
    std::string description;
    std::string scope;  // "user" or "project"
    std::string path;   // the file, or the agent's folder (never its AGENT.md)
    static constexpr std::string_view record_name = "AgentInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("name", &AgentInfo::name), rec::req("description", &AgentInfo::description),
                               rec::req("scope", &AgentInfo::scope), rec::req("path", &AgentInfo::path));
    }
};

// Definition files are read up to the size of the agent's other files; a larger one is listed by
// its file name, like one that cannot be read.
inline constexpr uint64_t kAgentFileLimit = kGrowingFileLimit;

// `left` and `right` with one separator between them, none added when `left` ends in one.
std::string join_path_text(std::string_view left, std::string_view right);

// The agents one level deep in `folder`, in listing order; never fails.
std::vector<AgentInfo> scan_agent_dir(const std::string& folder, std::string_view scope);
// The user's agents, then the project's (when its agents folder lies inside the project, links
// followed). Fails only when the Claude home cannot be found.
Result<std::vector<AgentInfo>> get_agents(const std::optional<std::string>& project_path);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::skills::agents
