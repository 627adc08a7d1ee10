// The hook events file, which the agent's hooks append to and a full disk can cut: whatever the
// bytes, cutting it into events answers in one pass, each event a piece of the text after the one
// before, never past what it says it consumed, and each read within the room of a JSON tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/hooks/session_events.hpp"
#include "fuzz_room.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marnel::fuzz::watch_allocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace ev = marnel::hooks::session_events;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool final : {false, true}) {
        const ev::Split s = ev::split_event_values(text, final);
        if (s.consumed > text.size()) std::abort();
        const char* after = text.data();
        for (std::string_view c : s.chunks) {
            if (c.empty() || c.data() < after || c.data() + c.size() > text.data() + s.consumed) std::abort();
            after = c.data() + c.size();
            marnel::fuzz::within_room(c, [&] { (void)ev::parse_session_event(c); });
        }
    }
    return 0;
}
