// A project folder's sessions-index.json, which the agent writes: whatever the bytes, the strict
// index reader and the loose reader of its recorded paths answer within the room of a JSON tree,
// and the loose reader, unless unsure, finds the path the strict one takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/sessions/json.hpp"
#include "commands/sessions/store.hpp"
#include "fuzz_room.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marnel::fuzz::watch_allocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace marnel::sessions;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<SessionsIndex> index;
    marnel::fuzz::within_room(text, [&] { index = parse_sessions_index(text); });
    std::string padded = text;
    padded.reserve(text.size() + marnel::sessions::detail::kJsonPadding);
    LooseOriginalPaths loose;
    marnel::fuzz::within_room(text, [&] { loose = loose_original_paths(padded); });
    if (index && !loose.unsure &&
        std::find(loose.paths.begin(), loose.paths.end(), index->originalPath) == loose.paths.end())
        std::abort();
    return 0;
}
