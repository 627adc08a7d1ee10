// The lists of staged entries a commit's check reads from git: whatever the bytes, each entry
// came from a NUL-ended record of the text (so there are no more of them than NULs), a deletion
// in the diff's form names no object, and each path is text the list held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/git/staged_check.hpp"

using namespace marnel::git;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\0'));
    for (bool listing : {false, true}) {
        const auto entries = parse_staged_entries(text, listing);
        if (entries.size() > records) std::abort();
        for (const auto& e : entries) {
            if (!listing && e.deleted() && !e.object.empty()) std::abort();
            if (text.find(e.path) == std::string_view::npos) std::abort();
        }
    }
    return 0;
}
