/*
 * Turns the registry's JSON text into result records. The text is first read into raw records,
 * then each server is converted by moving its parts out, so a raw record is spent afterwards.
 */
#include "commands/mcp/records.hpp"

#include <set>

#include "commands/mcp/registry.hpp"

namespace marnel::mcp {

std::optional<MCPRegistryServer> convert_registry_server(MCPRegistryServerRaw raw) {
    if (!raw.name) return std::nullopt;
    MCPRegistryServer out;
    out.name = std::move(*raw.name);
    out.description = raw.description.value_or("");
    out.version = raw.version.value_or("1.0.0");
    // Shared by all packages of the server: variables A, B in one package and B, C in the next
    // give A, B, C.
    std::set<std::string> seen;
    for (auto& p : raw.packages) {
        for (auto& v : p.environmentVariables.items) {
            // The name is tested before it is dereferenced, and the set keeps its own copy, so
            // moving the variable out below does no harm.
            if (!v.name || !seen.insert(*v.name).second) continue;
            out.environmentVariables.push_back(std::move(v));
        }
        out.packages.push_back(MCPPackage{std::move(p.registryType), std::move(p.identifier), std::move(p.version),
                                          std::move(p.runtimeHint), std::move(p.runtimeArguments.items),
                                          std::move(p.packageArguments.items)});
    }
    out.remotes = std::move(raw.remotes);
    if (raw.repository) out.repositoryUrl = std::move(raw.repository->url);
    return out;
}

Result<std::vector<MCPRegistryServer>> parse_registry_answer(std::string_view text) {
    auto answer = rec::from_text<MCPRegistryResponse>(text);
    // A failed read fails the whole answer, while a missing name costs only that server.
    if (!answer) return err("Failed to parse MCP registry response: " + answer.error());
    std::vector<MCPRegistryServer> out;
    out.reserve(answer->servers.size());
    for (auto& w : answer->servers)
        if (auto s = convert_registry_server(std::move(w.server))) out.push_back(std::move(*s));
    return out;
}

}  // namespace marnel::mcp
