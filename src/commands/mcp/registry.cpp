/*
 * Fetches the server listing over HTTP and keeps the unfiltered one for a while. A call takes the
 * current base address, tries the cache when there is no search, and otherwise sends one request,
 * parses the body and stores the result. The base override and the cache each have their own
 * mutex, and neither is held during the request.
 */
#include "commands/mcp/registry.hpp"

#include <variant>

#include "platform/http_client.hpp"

namespace marnel::mcp {

namespace {

std::mutex g_base_mu;
std::optional<std::string> g_base_override;

}  // namespace

// Returns a copy made under the lock, so a later override cannot change it under the caller.
std::string registry_base() {
    std::lock_guard<std::mutex> g(g_base_mu);
    return g_base_override ? *g_base_override : std::string(kPublicRegistry);
}

void set_registry_base_override(std::string base) {
    {
        std::lock_guard<std::mutex> g(g_base_mu);
        g_base_override = std::move(base);
    }
    // What another registry listed is not this one's listing.
    registry_cache().clear();
}

// A search for git gives /v0.1/servers?search=git&limit=50&version=latest after the base. An empty
// search that is present still adds search= to the query.
std::string registry_url(std::string_view base, const std::optional<std::string>& search) {
    std::string url(base);
    url += "/v0.1/servers?";
    if (search) url += "search=" + platform::percent_encode(*search) + "&";
    url += "limit=50&version=latest";
    return url;
}

std::optional<std::vector<MCPRegistryServer>> RegistryCache::fresh() const {
    std::lock_guard<std::mutex> g(mu_);
    // At exactly 300 s the list is already stale. The caller gets a copy and works on it without
    // the lock.
    if (!list_ || now_() - stored_ >= kRegistryCacheTtl) return std::nullopt;
    return *list_;
}

void RegistryCache::store(std::vector<MCPRegistryServer> list) {
    std::lock_guard<std::mutex> g(mu_);
    list_ = std::move(list);
    stored_ = now_();
}

void RegistryCache::clear() {
    std::lock_guard<std::mutex> g(mu_);
    // The stored time may stay as it is, since fresh() looks at the list first.
    list_.reset();
}

RegistryCache& registry_cache() {
    static RegistryCache cache;
    return cache;
}

Result<std::vector<MCPRegistryServer>> fetch_registry(const RegistryClient& client,
                                                      const std::optional<std::string>& search) {
    // A search neither reads nor fills the slot, which holds the full listing only.
    if (!search && client.cache)
        if (auto hit = client.cache->fresh()) return std::move(*hit);

    platform::HttpRequest req;
    req.url = registry_url(client.base, search);
    req.headers = {{"User-Agent", "Marnel/1.0"}, {"Accept", "application/json"}};
    req.timeout = client.timeout;
    // The status is not looked at: a body that is a registry answer is one, whatever the code.
    auto got = platform::http_get(req);
    if (auto* f = std::get_if<platform::HttpFailure>(&got)) {
        if (f->stage == platform::HttpFailure::Stage::Request)
            return err("Failed to fetch MCP registry: " + f->message);
        return err("Failed to read MCP registry response: " + f->message);
    }
    auto list = parse_registry_answer(platform::body_text(std::get<platform::HttpResponse>(got)));
    if (!list) return list;
    // Reached only after a good parse, so a failed fetch leaves the slot as it was.
    if (!search && client.cache) client.cache->store(*list);
    return list;
}

Result<std::vector<MCPRegistryServer>> fetch_mcp_registry(const std::optional<std::string>& search) {
    return fetch_registry(RegistryClient{registry_base(), std::chrono::milliseconds(15000), &registry_cache()}, search);
}

}  // namespace marnel::mcp
