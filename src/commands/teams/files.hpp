// The agent's team files, read strictly (as the agent's runtime reads JSON): a team's config.json
// (team and members), its tasks.json (a bare array or an object holding `tasks`) and its inbox
// files, and the JSON form in which teams and tasks are answered.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/record.hpp"

namespace marnel::teams {

struct AgentTeamMember {
    std::string agentId, name, agentType;
    std::optional<std::string> model;
    std::optional<uint64_t> joinedAt;
    std::optional<std::string> tmuxPaneId, cwd, backendType, color;
    std::optional<std::string> prompt;  // read and checked, never answered
    std::optional<std::vector<std::string>> subscriptions;
    std::optional<bool> planModeRequired;

    static constexpr std::string_view record_name = "AgentTeamMember";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using M = AgentTeamMember;
        return std::make_tuple(
            rec::req("agentId", &M::agentId), rec::req("name", &M::name), rec::req("agentType", &M::agentType),
            rec::opt("model", &M::model), rec::opt("joinedAt", &M::joinedAt), rec::opt("tmuxPaneId", &M::tmuxPaneId),
            rec::opt("cwd", &M::cwd), rec::opt("backendType", &M::backendType), rec::opt("color", &M::color),
            rec::opt("prompt", &M::prompt), rec::opt("subscriptions", &M::subscriptions),
            rec::opt("planModeRequired", &M::planModeRequired));
    }
};

struct AgentTeamInfo {
    std::string name;
    std::optional<std::string> description;
    std::optional<uint64_t> createdAt;
    std::optional<std::string> leadAgentId, leadSessionId;
    std::vector<AgentTeamMember> members;

    static constexpr std::string_view record_name = "AgentTeamInfo";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using T = AgentTeamInfo;
        return std::make_tuple(rec::req("name", &T::name), rec::opt("description", &T::description),
                               rec::opt("createdAt", &T::createdAt), rec::opt("leadAgentId", &T::leadAgentId),
                               rec::opt("leadSessionId", &T::leadSessionId), rec::req("members", &T::members));
    }
};

struct AgentTeamTask {
    std::string id, title, status;
    std::optional<std::string> assignee;
    std::optional<std::vector<std::string>> blockedBy;

    static constexpr std::string_view record_name = "AgentTeamTask";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using T = AgentTeamTask;
        return std::make_tuple(rec::req("id", &T::id), rec::req("title", &T::title), rec::req("status", &T::status),
                               rec::opt("assignee", &T::assignee), rec::opt("blockedBy", &T::blockedBy));
    }
};

struct InboxMessage {
    std::optional<std::string> from, text, color;

    static constexpr std::string_view record_name = "InboxMessage";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::opt("from", &InboxMessage::from), rec::opt("text", &InboxMessage::text),
                               rec::opt("color", &InboxMessage::color));
    }
};

// One config.json's whole content; the error is the reader's description of the first fault.
Result<AgentTeamInfo> parse_team_config(std::string_view text);
// tasks.json: a bare array of tasks, else an object whose `tasks` is that array.
Result<std::vector<AgentTeamTask>> read_task_file(std::string_view text);
// One inbox file: an array of messages.
Result<std::vector<InboxMessage>> read_inbox_file(std::string_view text);

// The answer forms: a team with all six keys and its members with their eleven (no `prompt`),
// absent values as null; tasks with their five keys.
json::Ordered team_json(const AgentTeamInfo& team);
json::Ordered tasks_json(const std::vector<AgentTeamTask>& tasks);

}  // namespace marnel::teams
