#include "commands/skills/agents.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "commands/home/claude_home.hpp"
#include "commands/skills/front_matter.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/utf.hpp"

namespace marnel::skills::agents {

namespace fs = std::filesystem;

std::string join_path_text(std::string_view left, std::string_view right) {
    std::string out(left);
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    return out + std::string(right);
}

namespace {

// The name's extension: after its last full stop, unless that stop begins the name.
std::string_view extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

AgentInfo agent(const fs::path& definition, std::string fallback, std::string_view scope, std::string path) {
    AgentInfo a;
    a.name = std::move(fallback);
    a.scope = std::string(scope);
    a.path = utf::lossy_utf8(path);
    if (auto text = read_text_file(definition, kAgentFileLimit)) {
        FrontMatter fm = read_front_matter(*text);
        if (fm.name) a.name = std::move(*fm.name);
        if (fm.description) a.description = std::move(*fm.description);
    }
    return a;
}

}  // namespace

namespace {

// The scan of an agents folder read at `read_from` (the folder itself or a path through its held
// descriptor), each agent's path shown below `shown`.
std::vector<AgentInfo> scan(const std::string& read_from, const std::string& shown, std::string_view scope) {
    std::vector<AgentInfo> out;
    if (read_from.find('\0') != std::string::npos) return out;
    std::error_code ec;
    FolderListing it(read_from, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        const std::string at = join_path_text(read_from, name);
        const std::string path = join_path_text(shown, name);
        std::error_code e2;
        const fs::file_status st = fs::status(at, e2);  // links followed
        if (fs::is_regular_file(st)) {
            std::string_view ext = extension(name);
            if (ext != "md") continue;
            std::string fallback = utf::lossy_utf8(std::string_view(name).substr(0, name.size() - 3));
            out.push_back(agent(at, std::move(fallback), scope, path));
        } else if (fs::is_directory(st)) {
            const std::string definition = join_path_text(at, "AGENT.md");
            // Links followed, as for the entry itself: a dangling AGENT.md is no definition.
            struct stat ds {};
            if (::stat(definition.c_str(), &ds) != 0) continue;
            out.push_back(agent(definition, utf::lossy_utf8(name), scope, path));
        }
    }
    return out;
}

}  // namespace

std::vector<AgentInfo> scan_agent_dir(const std::string& folder, std::string_view scope) {
    return scan(folder, folder, scope);
}

Result<std::vector<AgentInfo>> get_agents(const std::optional<std::string>& project_path) {
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    auto out = scan_agent_dir((*home / "agents").string(), "user");
    if (!project_path || project_path->find('\0') != std::string::npos) return out;
    // The project's agents are those of an agents folder inside it, links followed: one that a
    // cloned repository links to the user's own agents or another project's is not listed as
    // this project's. The folder is listed through the descriptor it was found by.
    const std::string folder = join_path_text(join_path_text(*project_path, ".claude"), "agents");
    auto held = folder_in_project(fs::path(*project_path), folder);
    if (!held || !*held) return out;
    auto project = scan(path_through((*held)->get()).string(), folder, "project");
    out.insert(out.end(), std::make_move_iterator(project.begin()), std::make_move_iterator(project.end()));
    return out;
}

namespace {

namespace arg = commands::arg;

const commands::CommandEntry kCommands[] = {
    commands::bind<&get_agents>("get_agents", arg::opt_path("projectPath")).remote(),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::skills::agents
