// Install and removal of one entry of `mcpServers`. Both files are also written by the agent,
// so every change goes through the shared read-modify-write: serialised with other writers,
// re-read just before the rename, never written when the file does not parse. A new
// ~/.claude.json is private to the user: its entries can hold secrets in `env`.
#include <optional>
#include <set>

#include "commands/mcp/config.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/home_folders.hpp"
#include "support/shared_json.hpp"

namespace marnel::mcp {

namespace {

namespace sj = shared_json;

constexpr mode_t kPrivateFile = 0600;

sj::Options file_options(const fs::path& path) {
    sj::Options o;
    o.size_limit = kMcpFileLimit;
    const std::string name = path.filename().string();
    o.wording = [name](sj::Stage stage, const std::string& e) {
        switch (stage) {
            case sj::Stage::Read: return "Failed to read config file: " + e;
            case sj::Stage::Parse:
                return "Failed to parse " + name + ": " + e + ". Please fix the JSON syntax manually.";
            case sj::Stage::Write: break;
        }
        return "Failed to write config file: " + e;
    };
    return o;
}

// The entry is only put where both levels are objects (or null): anything else is the user's
// to sort out, and the file stays as it is.
Result<bool> put_entry(sj::Document& doc, const std::string& file, const std::string& name, const json::Value& entry) {
    if (!doc.is_object_or_null()) return err("Failed to update " + file + ": the file does not hold a JSON object");
    const json::Node* servers = doc.find({"mcpServers"});
    if (servers && servers->kind != json::Node::Kind::Object && servers->kind != json::Node::Kind::Null)
        return err("Failed to update " + file + ": `mcpServers` is not a JSON object");
    if (Status s = doc.set({"mcpServers", name}, entry); !s) return std::move(s).take_error();
    return true;
}

// The entries of `mcpServers` listed as `name`, by their keys as the agent tells them apart
// (json::key_identity): one when the name is an entry's, none when no entry is listed so, and
// more only when a key with half a pair lists as another's plain text.
std::set<std::string> entries_listed_as(const json::Node& root, const std::string& name) {
    std::set<std::string> out;
    if (root.kind != json::Node::Kind::Object) return out;
    const json::Node* servers = nullptr;
    for (const auto& m : root.members)
        if (m.key == "mcpServers") servers = &m.value;  // the later of two counts
    if (servers == nullptr || servers->kind != json::Node::Kind::Object) return out;
    for (const auto& m : servers->members)
        if (listed_name(m) == name) out.insert(json::key_identity(m));
    return out;
}

// Whether the file as it is now holds the entry; any problem with it means no, except a file
// too large to read, whose entries are there all the same: that is the answer.
Result<bool> file_holds_entry(const Result<std::string>& text, const std::string& name) {
    if (!text) {
        if (is_too_large(text.error())) return err(text.error());
        return false;
    }
    auto root = json::parse_agent_members(*text, {"mcpServers"});  // read as the edit reads it
    return root && !entries_listed_as(*root, name).empty();
}

}  // namespace

Status install_mcp_server(const std::string& name, const MCPServerConfig& config, const std::string& scope,
                          const std::optional<std::string>& project_path) {
    if (scope != "user" && scope != "project") return err("Invalid scope. Must be 'user' or 'project'");
    fs::path target;
    if (scope == "user") {
        auto home = user_home_dir();
        if (!home) return err(kNoHome);
        target = *home / ".claude.json";
    } else {
        target = project_mcp_file(project_path);
    }
    if (!target.parent_path().empty())
        if (Status s = create_dirs(target.parent_path()); !s) return err("Failed to create directory: " + s.error());

    // The agent here starts a server's command itself, so it is written as given; the
    // interpreter form is only for a Windows host outside WSL mode.
    const json::Value entry = server_entry(config, CommandForm::AsGiven);
    sj::Options opts = file_options(target);
    // The user's own links (a ~/.claude.json kept with dotfiles) are written through; a
    // project's file comes with the repository and must not lead out of it.
    if (scope == "user") opts.new_file_mode = kPrivateFile;
    else opts.inside_project = project_folder(project_path);
    const std::string file = target.filename().string();
    return sj::edit(target, opts, [&](sj::Document& doc) { return put_entry(doc, file, name, entry); });
}

Status uninstall_mcp_server(const std::string& name, const std::optional<std::string>& project_path) {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    const fs::path project_file = project_mcp_file(project_path);
    // A project file that leads out of its project is passed over unread, as the listing does;
    // when no other file holds the name, that is the answer rather than "not found".
    Status outside = check_inside_project(project_file, project_folder(project_path));
    for (const fs::path& candidate : {project_file, *home / ".claude.json"}) {
        const bool in_project = candidate == project_file;
        if (in_project && !outside) continue;
        // A file that does not hold the name is not opened for writing at all.
        auto holds = file_holds_entry(
            in_project ? read_project_mcp_file(project_path) : read_text_file(candidate, kMcpFileLimit), name);
        if (!holds) return err(file_options(candidate).wording(sj::Stage::Read, holds.error()));
        if (!*holds) continue;
        sj::Options opts = file_options(candidate);
        if (in_project) opts.inside_project = project_folder(project_path);
        const std::string file = candidate.filename().string();
        return sj::edit(candidate, opts, [&](sj::Document& doc) -> Result<bool> {
            const std::set<std::string> entries = entries_listed_as(doc.root(), name);
            if (entries.empty()) return false;
            if (entries.size() > 1)
                return err("MCP server '" + name + "' names more than one entry of " + file +
                           ": remove the one you mean in the file itself");
            return doc.erase({"mcpServers", *entries.begin()});
        });
    }
    if (!outside) return err(file_options(project_file).wording(sj::Stage::Write, outside.error()));
    return err("MCP server '" + name + "' not found");
}

}  // namespace marnel::mcp
