// The client of the public skills catalogue: its listing page (read in its RSC form, cached per
// `tab` for 300 seconds) and its search endpoint, both answered as SkillsCatalogueEntry lists.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/record.hpp"
#include "support/result.hpp"

namespace marnel::skills {

struct SkillsCatalogueEntry {
    std::string source;
    std::string skillId;
    std::string name;
    uint64_t installs = 0;
    uint64_t installsYesterday = 0;
    double change = 0.0;

    static constexpr std::string_view record_name = "SkillsCatalogueEntry";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using E = SkillsCatalogueEntry;
        return std::make_tuple(rec::req("source", &E::source), rec::req("skillId", &E::skillId),
                               rec::req("name", &E::name), rec::req("installs", &E::installs),
                               rec::req("installsYesterday", &E::installsYesterday), rec::req("change", &E::change));
    }
};

// The catalogue's address (scheme and host, no trailing slash). Test hosts point it at a
// stand-in before the first call; the shipped program never changes it.
inline constexpr std::string_view kCatalogueBase = "https://quorvel.com";
std::string catalogue_base();
void set_catalogue_base_for_tests(std::string base);

// The leftmost skills array of the listing page's text (matched in linear time), its elements
// that carry all four fields as entries. Fails with "Could not find skills data in RSC
// response" or "Failed to parse JSON: {e}".
Result<std::vector<SkillsCatalogueEntry>> parse_skills_catalogue(std::string_view page);
// The search endpoint's answer: the elements of its `skills` array that carry all four fields;
// none when the answer is no object or has no such array. Fails with "Failed to parse API
// response: {e}".
Result<std::vector<SkillsCatalogueEntry>> parse_catalogue_search(std::string_view body);

class SkillsCatalogue {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kFresh{300};

    explicit SkillsCatalogue(std::string base, Clock now = std::chrono::steady_clock::now);

    // The listing, from the cache while fresh for `tab`; otherwise fetched and stored.
    Result<std::vector<SkillsCatalogueEntry>> fetch(const std::string& tab);
    // Up to 100 hits of the search endpoint; a query under 2 bytes makes no request.
    Result<std::vector<SkillsCatalogueEntry>> search(const std::string& query) const;

private:
    std::string base_;
    Clock now_;
    std::mutex mu_;
    std::map<std::string, std::vector<SkillsCatalogueEntry>> lists_;
    std::map<std::string, std::chrono::steady_clock::time_point> stored_;
};

// The process-wide catalogue (created on first use with catalogue_base()).
SkillsCatalogue& catalogue();

}  // namespace marnel::skills
