#include "commands/skills/catalogue.hpp"

#include <re2/re2.h>

#include <optional>

#include "platform/http_client.hpp"

namespace marnel::skills {

namespace {

std::mutex g_base_mu;
std::string g_base{kCatalogueBase};

constexpr std::chrono::seconds kTimeLimit{15};
constexpr uint64_t kListingLimit = 64ull << 20;
constexpr uint64_t kSearchLimit = 16ull << 20;
constexpr const char* kUserAgent = "Marnel/1.0";

// The skills array as the listing page embeds it: four keys in this order, no white space, at
// least one object. RE2 matches in time linear in the text, whatever the text holds.
constexpr const char* kArrayPattern = R"(\[\{"source":"[^"]*","skillId":"[^"]*","name":"[^"]*","installs":\d+\})"
                                      R"((?:,\{"source":"[^"]*","skillId":"[^"]*","name":"[^"]*","installs":\d+\})*\])";

using json::Node;

std::optional<std::string> text_of(const Node& o, std::string_view key) {
    const Node* v = json::last_member(o, key);
    if (v == nullptr || v->kind != Node::Kind::String) return std::nullopt;
    return v->s;
}

// A non-negative whole number that fits in 64 bits; fractions and exponents do not count.
std::optional<uint64_t> count_of(const Node& o, std::string_view key) {
    const Node* v = json::last_member(o, key);
    if (v == nullptr || v->kind != Node::Kind::UInt) return std::nullopt;
    return v->u;
}

// The elements that carry all four fields, in order; others are passed over.
std::vector<SkillsCatalogueEntry> entries_of(const Node& array) {
    std::vector<SkillsCatalogueEntry> out;
    out.reserve(array.items.size());
    for (const auto& e : array.items) {
        if (e.kind != Node::Kind::Object) continue;
        auto source = text_of(e, "source");
        auto id = text_of(e, "skillId");
        auto name = text_of(e, "name");
        auto installs = count_of(e, "installs");
        if (!source || !id || !name || !installs) continue;
        out.push_back({std::move(*source), std::move(*id), std::move(*name), *installs, 0, 0.0});
    }
    return out;
}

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

void set_catalogue_base_for_tests(std::string base) {
    std::lock_guard<std::mutex> g(g_base_mu);
    g_base = std::move(base);
}

Result<std::vector<SkillsCatalogueEntry>> parse_skills_catalogue(std::string_view page) {
    RE2::Options opts;
    opts.set_max_mem(64 << 20);
    opts.set_log_errors(false);
    RE2 re(kArrayPattern, opts);
    if (!re.ok()) return err("Could not find skills data in RSC response");
    re2::StringPiece whole;
    if (!re.Match(re2::StringPiece(page.data(), page.size()), 0, page.size(), RE2::UNANCHORED, &whole, 1))
        return err("Could not find skills data in RSC response");
    auto v = json::parse_node(std::string_view(whole.data(), whole.size()));
    if (!v) return err("Failed to parse JSON: " + v.error());
    return entries_of(*v);
}

SkillsCatalogue::SkillsCatalogue(std::string base, Clock now) : base_(std::move(base)), now_(std::move(now)) {}

Result<std::vector<SkillsCatalogueEntry>> SkillsCatalogue::fetch(const std::string& tab) {
    {
        std::lock_guard<std::mutex> g(mu_);
        auto t = stored_.find(tab);
        auto l = lists_.find(tab);
        if (t != stored_.end() && l != lists_.end() &&
            std::chrono::duration_cast<std::chrono::seconds>(now_() - t->second) < kFresh)
            return l->second;
    }
    auto r = platform::http_get(request(
        base_ + "/?_rsc=1", {{"User-Agent", kUserAgent}, {"RSC", "1"}, {"Accept", "text/x-component"}}, kListingLimit));
    if (auto* f = std::get_if<platform::HttpFailure>(&r)) {
        if (f->stage == platform::HttpFailure::Stage::Request) return err("Failed to fetch quorvel: " + f->message);
        return err("Failed to read response: " + f->message);
    }
    auto list = parse_skills_catalogue(platform::body_text(std::get<platform::HttpResponse>(r)));
    if (!list) return list;
    std::lock_guard<std::mutex> g(mu_);
    lists_[tab] = *list;
    stored_[tab] = now_();
    return list;
}

Result<std::vector<SkillsCatalogueEntry>> SkillsCatalogue::search(const std::string& query) const {
    if (query.size() < 2) return err("Query must be at least 2 characters");
    auto r = platform::http_get(request(base_ + "/api/search?q=" + platform::percent_encode(query) + "&limit=100",
                                        {{"User-Agent", kUserAgent}, {"Accept", "application/json"}}, kSearchLimit));
    if (auto* f = std::get_if<platform::HttpFailure>(&r)) {
        if (f->stage == platform::HttpFailure::Stage::Request) return err("Failed to fetch quorvel API: " + f->message);
        return err("Failed to parse API response: " + f->message);
    }
    auto doc = json::parse_node(std::get<platform::HttpResponse>(r).body);
    if (!doc) return err("Failed to parse API response: " + doc.error());
    if (doc->kind != Node::Kind::Object) return std::vector<SkillsCatalogueEntry>{};
    const Node* skills = json::last_member(*doc, "skills");
    if (skills == nullptr || skills->kind != Node::Kind::Array) return std::vector<SkillsCatalogueEntry>{};
    return entries_of(*skills);
}

SkillsCatalogue& catalogue() {
    static SkillsCatalogue c(catalogue_base());
    return c;
}

}  // namespace marnel::skills
