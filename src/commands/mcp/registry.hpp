// The public MCP server registry client: one GET per call (15 s in all), its answer read into
// the result records, and the plain listing kept for 300 s in one process-wide slot.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mcp/records.hpp"
#include "support/result.hpp"

namespace marnel::mcp {

inline constexpr std::string_view kPublicRegistry = "https://registry.modelcontextprotocol.io";
inline constexpr std::chrono::seconds kRegistryCacheTtl{300};

// The public registry, unless a test host pointed the process elsewhere.
std::string registry_base();
// For test hosts only (a flag of marnel-invoke and marnel-test-host); the program never calls it.
void set_registry_base_override(std::string base);

// base + "/v0.1/servers?" + (search=<percent-encoded>&)limit=50&version=latest
std::string registry_url(std::string_view base, const std::optional<std::string>& search);

// The listing's slot: empty, or a list and the monotonic time it was stored. Fresh while less
// than 300 s have passed; a stale list stays until a newer one replaces it.
class RegistryCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RegistryCache(Clock now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

    std::optional<std::vector<MCPRegistryServer>> fresh() const;
    void store(std::vector<MCPRegistryServer> list);
    void clear();

private:
    mutable std::mutex mu_;
    Clock now_;
    std::optional<std::vector<MCPRegistryServer>> list_;
    std::chrono::steady_clock::time_point stored_{};
};

// The one slot every caller shares.
RegistryCache& registry_cache();

struct RegistryClient {
    std::string base;
    std::chrono::milliseconds timeout{15000};
    RegistryCache* cache = nullptr;
};

// The registry's answer text as the result list ("Failed to parse MCP registry response: {e}").
Result<std::vector<MCPRegistryServer>> parse_registry_answer(std::string_view text);

Result<std::vector<MCPRegistryServer>> fetch_registry(const RegistryClient& client,
                                                      const std::optional<std::string>& search);

// The body of fetch_mcp_registry, for both the page and the remote client.
Result<std::vector<MCPRegistryServer>> fetch_mcp_registry(const std::optional<std::string>& search);

}  // namespace marnel::mcp
