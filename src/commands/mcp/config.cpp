#include "commands/mcp/config.hpp"

#include <cstdio>

#include "support/file_read.hpp"
#include "support/home_folders.hpp"

namespace marnel::mcp {

namespace {

// `mcpServers` in document order, so a name given twice keeps the entry that comes last.
struct ServerMap {
    std::map<std::string, json::Value> entries;
};

}  // namespace

}  // namespace marnel::mcp

namespace marnel::rec {
template <>
struct Codec<mcp::ServerMap> {
    static Result<mcp::ServerMap> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Object) return type_error(n, "a map", src);
        mcp::ServerMap m;
        for (const auto& member : n.members) m.entries[mcp::listed_name(member)] = json::to_value(member.value);
        return m;
    }
    static json::Ordered write(const mcp::ServerMap&) { return json::Ordered::object(); }
};
}  // namespace marnel::rec

namespace marnel::mcp {

namespace {

// Either file as the listing sees it: its one member `mcpServers`; other members are skipped.
struct McpFile {
    std::optional<ServerMap> mcpServers;
    static constexpr std::string_view record_name = "McpFile";
    static constexpr size_t array_len = 1;
    static auto fields() { return std::make_tuple(rec::opt("mcpServers", &McpFile::mcpServers)); }
};

void add_items(std::map<std::string, MCPServerInfo>& out, std::map<std::string, json::Value> servers,
               const char* scope) {
    for (auto& [name, entry] : servers) {
        MCPServerInfo info;
        info.name = name;
        info.scope = scope;
        if (entry.is_object()) info.config = std::move(entry);
        out[name] = std::move(info);
    }
}

}  // namespace

std::string listed_name(const json::Node::Member& m) {
    if (m.key_raw.empty()) return m.key;
    // The key's UTF-16 units in UTF-8, a half as the three bytes its unit would take.
    const std::string id = json::key_identity(m);
    std::string out;
    for (size_t k = 0; k < id.size(); ++k) {
        const auto b = static_cast<unsigned char>(id[k]);
        if (b == 0xED && k + 2 < id.size() && (static_cast<unsigned char>(id[k + 1]) & 0xE0) == 0xA0) {
            const unsigned unit = 0xD000 | ((static_cast<unsigned char>(id[k + 1]) & 0x3F) << 6) |
                                  (static_cast<unsigned char>(id[k + 2]) & 0x3F);
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unit);
            out += esc;
            k += 2;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

fs::path project_mcp_file(const std::optional<std::string>& project_path) {
    return fs::path(project_path.value_or(".")) / ".mcp.json";
}

fs::path project_folder(const std::optional<std::string>& project_path) {
    return project_path && !project_path->empty() ? fs::path(*project_path) : fs::path(".");
}

namespace {

using Servers = std::map<std::string, json::Value>;

Result<Servers> server_map(const Result<std::string>& text) {
    if (!text) {
        if (is_too_large(text.error())) return err(text.error());
        return Servers{};
    }
    // Read as install and removal read the file: the agent's own state in it may hold a number
    // beyond a double's range or half a surrogate pair, which is no reason to lose the servers.
    // Only `mcpServers` is built: the rest of ~/.claude.json, every project's history, is
    // checked and let go.
    auto root = json::parse_agent_members(*text, {"mcpServers"});
    if (!root) return Servers{};
    auto file = rec::Codec<McpFile>::read(*root, json::Source{*text, true});
    if (!file || !file->mcpServers) return Servers{};
    return std::move(file->mcpServers->entries);
}

}  // namespace

Result<Servers> read_mcp_server_map(const fs::path& path) { return server_map(read_text_file(path, kMcpFileLimit)); }

Result<std::string> read_project_mcp_file(const std::optional<std::string>& project_path) {
    return read_text_file_in_project(project_folder(project_path), project_mcp_file(project_path), kMcpFileLimit);
}

Result<std::vector<MCPServerInfo>> get_mcp_servers(const std::optional<std::string>& project_path) {
    auto home = user_home_dir();
    if (!home) return err(kNoHome);
    std::map<std::string, MCPServerInfo> by_name;
    auto user = read_mcp_server_map(*home / ".claude.json");
    if (!user) return std::move(user).take_error();
    add_items(by_name, std::move(*user), "user");
    if (project_path) {
        auto project = server_map(read_project_mcp_file(project_path));
        if (!project) return std::move(project).take_error();
        add_items(by_name, std::move(*project), "project");
    }
    std::vector<MCPServerInfo> out;
    out.reserve(by_name.size());
    for (auto& [_, info] : by_name) out.push_back(std::move(info));
    return out;
}

json::Value server_entry(const MCPServerConfig& c, CommandForm form) {
    json::Value e = json::Value::object();
    if (c.command && form == CommandForm::ThroughCmd) {
        json::Value args = json::Value::array({"/c", *c.command});
        for (const auto& a : c.args.value_or(std::vector<std::string>{})) args.push_back(a);
        e["command"] = "cmd";
        e["args"] = std::move(args);
    } else {
        if (c.command) e["command"] = *c.command;
        if (c.args) e["args"] = *c.args;
    }
    if (c.env && !c.env->vars.empty()) e["env"] = c.env->vars;
    if (c.type) e["type"] = *c.type;
    if (c.url) e["url"] = *c.url;
    return e;
}

}  // namespace marnel::mcp
