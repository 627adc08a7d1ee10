/*
 * Downloads skill listings and search results over HTTP and hands the bodies to the parsers. A
 * fetched list is kept per tab with the time it was stored and reused while it is fresh; searches
 * go to the network every time. One mutex guards both maps and is released during the download, so
 * a slow server does not block readers of stored tabs.
 */
#include "commands/skills/catalogue.hpp"

#include <optional>

#include "platform/http_client.hpp"

namespace marnel::skills {

namespace {

std::mutex g_base_mu;
std::string g_base{kCatalogueBase};

constexpr std::chrono::seconds kTimeLimit{15};
// Body limits by shift: 64 << 20 is 67,108,864 and 16 << 20 is 16,777,216.
constexpr uint64_t kListingLimit = 64ull << 20;
constexpr uint64_t kSearchLimit = 16ull << 20;
constexpr const char* kUserAgent = "Marnel/1.0";

platform::HttpRequest request(std::string url, std::initializer_list<std::pair<std::string, std::string>> headers,
                              uint64_t limit) {
    platform::HttpRequest r;
    r.url = std::move(url);
    r.headers.assign(headers.begin(), headers.end());
    r.timeout = kTimeLimit;
    r.max_body = limit;
    return r;
}

}  // namespace

std::string catalogue_base() {
    std::lock_guard<std::mutex> g(g_base_mu);
    return g_base;
}

// Reaches only catalogues built afterwards; the shared one copies the base on its first use, so
// call this before that.
void set_catalogue_base_for_tests(std::string base) {
    std::lock_guard<std::mutex> g(g_base_mu);
    g_base = std::move(base);
}

SkillsCatalogue::SkillsCatalogue(std::string base, Clock now) : base_(std::move(base)), now_(std::move(now)) {}

Result<std::vector<SkillsCatalogueEntry>> SkillsCatalogue::fetch(const std::string& tab) {
    {
        std::lock_guard<std::mutex> g(mu_);
        auto t = stored_.find(tab);
        auto l = lists_.find(tab);
        // The age is cut to whole seconds before the comparison: 59.9 s counts as 59.
        if (t != stored_.end() && l != lists_.end() &&
            std::chrono::duration_cast<std::chrono::seconds>(now_() - t->second) < kFresh)
            return l->second;
    }
    // Unlocked from here, so two callers that both miss each download, and the later store wins.
    auto r = platform::http_get(request(
        base_ + "/?_rsc=1", {{"User-Agent", kUserAgent}, {"RSC", "1"}, {"Accept", "text/x-component"}}, kListingLimit));
    if (auto* f = std::get_if<platform::HttpFailure>(&r)) {
        if (f->stage == platform::HttpFailure::Stage::Request) return err("Failed to fetch quorvel: " + f->message);
        return err("Failed to read response: " + f->message);
    }
    auto list = parse_skills_catalogue(platform::body_text(std::get<platform::HttpResponse>(r)));
    // Returning before the store keeps a reply that does not parse from replacing the held list.
    if (!list) return list;
    std::lock_guard<std::mutex> g(mu_);
    lists_[tab] = *list;
    stored_[tab] = now_();
    return list;
}

Result<std::vector<SkillsCatalogueEntry>> SkillsCatalogue::search(const std::string& query) const {
    if (query.size() < 2) return err("Query must be at least 2 characters");
    // Encoding keeps the query inside its parameter: "a&b" is sent as "a%26b".
    auto r = platform::http_get(request(base_ + "/api/search?q=" + platform::percent_encode(query) + "&limit=100",
                                        {{"User-Agent", kUserAgent}, {"Accept", "application/json"}}, kSearchLimit));
    if (auto* f = std::get_if<platform::HttpFailure>(&r)) {
        if (f->stage == platform::HttpFailure::Stage::Request) return err("Failed to fetch quorvel API: " + f->message);
        return err("Failed to parse API response: " + f->message);
    }
    return parse_catalogue_search(std::get<platform::HttpResponse>(r).body);
}

// Built once, on the first call, even when threads race for it.
SkillsCatalogue& catalogue() {
    static SkillsCatalogue c(catalogue_base());
    return c;
}

}  // namespace marnel::skills
