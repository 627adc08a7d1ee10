// The public MCP registry's answer, which any server at the registry's address writes: whatever
// the bytes, the reader answers within the room of a JSON tree, and every server it lists has a
// name and environment variables named once each.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "commands/mcp/registry.hpp"
#include "fuzz_room.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marnel::fuzz::watch_allocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    marnel::fuzz::within_room(text, [&] {
        auto list = marnel::mcp::parse_registry_answer(text);
        if (!list) return;
        for (const auto& s : *list) {
            std::set<std::string> names;
            for (const auto& v : s.environmentVariables)
                if (!v.name || !names.insert(*v.name).second) std::abort();
        }
    });
    return 0;
}
