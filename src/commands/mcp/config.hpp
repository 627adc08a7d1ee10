// The agent's MCP server entries: the listing of ~/.claude.json (scope "user") and a project's
// .mcp.json (scope "project"), the entry made from a caller's MCPServerConfig, and install and
// removal, which change only the one entry and keep every other member of the file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/mcp/records.hpp"
#include "support/file_read.hpp"
#include "support/result.hpp"

namespace marnel::mcp {

namespace fs = std::filesystem;

// ~/.claude.json holds much of the agent's state besides the servers, and grows with every
// project's prompt history.
inline constexpr uint64_t kMcpFileLimit = kGrowingFileLimit;

// `projectPath`/.mcp.json, or .mcp.json in the working folder when there is no project.
fs::path project_mcp_file(const std::optional<std::string>& project_path);
// The folder that file must stay inside (links followed) to be read or written.
fs::path project_folder(const std::optional<std::string>& project_path);
// That file's text, read where it lies inside the project folder, found by descriptor (one that
// leads out fails with "{path} leads outside the project folder, to {where}").
Result<std::string> read_project_mcp_file(const std::optional<std::string>& project_path);

// The name an entry of `mcpServers` is listed by and removed by: its key, with each half of a
// surrogate pair in it written as its escape (the key "a\ud800" lists as the text `a\ud800`).
// The agent tells keys apart by their UTF-16 units, so two keys that differ only in their halves
// are two servers, and each half showing as U+FFFD would list both as one "a\ufffd".
std::string listed_name(const json::Node::Member& m);

// The top-level `mcpServers` of a file, listed name to entry (a name given twice: the later
// entry). Every problem with the file (missing, unreadable, not strict JSON, `mcpServers` twice,
// null or not an object) gives an empty map, except a file too large to read, which fails with
// the error that names it: its servers are there, and an empty list would say they are not.
// The file is read as the agent's runtime reads it, as for install and removal: a number beyond
// a double's range reads as infinity, which the answer writes as null.
Result<std::map<std::string, json::Value>> read_mcp_server_map(const fs::path& path);

// User servers, then project servers replacing a user server of the same name; by name. A
// project file that leads outside its project folder is not read.
Result<std::vector<MCPServerInfo>> get_mcp_servers(const std::optional<std::string>& project_path);

// How an entry with a command is written: through the Windows command interpreter
// ("cmd", ["/c", command, args...]) or as given. The agent on this host starts the command
// itself, so install writes it as given.
enum class CommandForm { ThroughCmd, AsGiven };
json::Value server_entry(const MCPServerConfig& config, CommandForm form);

Status install_mcp_server(const std::string& name, const MCPServerConfig& config, const std::string& scope,
                          const std::optional<std::string>& project_path);
Status uninstall_mcp_server(const std::string& name, const std::optional<std::string>& project_path);

}  // namespace marnel::mcp
