// The catalogue's answers as they are read: the listing page's embedded skills array and the
// search endpoint's JSON.
#include <re2/re2.h>

#include <optional>

#include "commands/skills/catalogue.hpp"

namespace marnel::skills {

namespace {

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

}  // namespace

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

Result<std::vector<SkillsCatalogueEntry>> parse_catalogue_search(std::string_view body) {
    auto doc = json::parse_node(body);
    if (!doc) return err("Failed to parse API response: " + doc.error());
    if (doc->kind != Node::Kind::Object) return std::vector<SkillsCatalogueEntry>{};
    const Node* skills = json::last_member(*doc, "skills");
    if (skills == nullptr || skills->kind != Node::Kind::Array) return std::vector<SkillsCatalogueEntry>{};
    return entries_of(*skills);
}

}  // namespace marnel::skills
