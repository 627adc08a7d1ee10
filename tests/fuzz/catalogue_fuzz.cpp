// The public skills catalogue's answers, which any server at its address writes: the listing
// page, whose embedded array is found by a pattern, and the search endpoint's JSON. Whatever the
// bytes, each reader answers within the room of a JSON tree, and each entry it gives is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/skills/catalogue.hpp"
#include "fuzz_room.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marnel::fuzz::watch_allocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace marnel::skills;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto whole = [](const marnel::Result<std::vector<SkillsCatalogueEntry>>& r) {
        if (!r) return;
        for (const auto& e : *r)
            if (e.installsYesterday != 0 || e.change != 0.0) std::abort();
    };
    marnel::fuzz::within_room(text, [&] { whole(parse_skills_catalogue(text)); });
    marnel::fuzz::within_room(text, [&] { whole(parse_catalogue_search(text)); });
    return 0;
}
