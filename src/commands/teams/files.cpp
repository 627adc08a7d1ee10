/*
 * Reads team, task and inbox JSON into records through the shared record reader, and turns teams
 * and tasks back into ordered JSON.
 */
#include "commands/teams/files.hpp"

namespace marnel::teams {

namespace {

// Describes the object form {"tasks": [...]} to the record reader, for the second attempt in
// read_task_file.
struct TasksFile {
    std::vector<AgentTeamTask> tasks;
    static constexpr std::string_view record_name = "TasksFile";
    static constexpr size_t array_len = 0;
    static auto fields() { return std::make_tuple(rec::req("tasks", &TasksFile::tasks)); }
};

}  // namespace

Result<AgentTeamInfo> parse_team_config(std::string_view text) { return rec::from_agent_text<AgentTeamInfo>(text); }

Result<std::vector<AgentTeamTask>> read_task_file(std::string_view text) {
    auto bare = rec::from_agent_text<std::vector<AgentTeamTask>>(text);
    if (bare) return bare;
    auto wrapped = rec::from_agent_text<TasksFile>(text);
    // When both readings fail, the error returned is the one from the object form.
    if (!wrapped) return std::move(wrapped).take_error();
    return std::move(wrapped->tasks);
}

Result<std::vector<InboxMessage>> read_inbox_file(std::string_view text) {
    return rec::from_agent_text<std::vector<InboxMessage>>(text);
}

json::Ordered team_json(const AgentTeamInfo& team) {
    json::Ordered o = rec::to_ordered(team);
    // Erases the key from the JSON copy only; the record itself keeps its prompt.
    for (auto& m : o["members"]) m.erase("prompt");
    return o;
}

json::Ordered tasks_json(const std::vector<AgentTeamTask>& tasks) { return rec::to_ordered(tasks); }

}  // namespace marnel::teams
