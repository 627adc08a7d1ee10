// The JSON grammar's tree readers, over the bytes of any file or message from outside: whatever
// the bytes, each reader answers, none takes more memory than its room for the text's size, the
// readers agree on what they take (the reader of some members with the whole tree's), and what
// the writers give back of a tree reads again alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_room.hpp"
#include "support/json.hpp"

using namespace marnel;
using fuzz::within_room;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::watch_allocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool strict = false, agent = false, agent_value = false;
    std::string kept;
    within_room(text, [&] { strict = json::parse_node(text).ok(); });
    std::string agent_error;
    within_room(text, [&] {
        auto n = json::parse_agent_node(text);
        agent = n.ok();
        if (!agent) agent_error = n.error();
    });
    within_room(text, [&] {
        // The reader of some members takes what the whole tree's reader takes, and refuses with
        // its words what it refuses, except what only the whole tree's room refused.
        auto some = json::parse_agent_members(text, {"a"});
        const bool room = agent_error.find("too many values") != std::string::npos;
        if (some.ok() && !agent && !room) std::abort();
        if (!some.ok() && (agent || (some.error() != agent_error && !room))) std::abort();
    });
    within_room(text, [&] {
        auto v = json::parse_agent_value(text);
        agent_value = v.ok();
        // The value reader holds both trees: only the room can refuse what the tree reader took.
        if (!agent_value && agent && v.error().find("too many values") == std::string::npos) std::abort();
    });
    within_room(text, [&] { (void)json::parse_value(text); });
    within_room(text, [&] { (void)json::parse_outside(text); });
    // What the strict reader takes, the agent's takes.
    if (strict && !agent) std::abort();
    if (agent_value && !agent) std::abort();
    // The writers' text reads again to itself.
    if (agent) {
        kept = json::indented_sorted(*json::parse_agent_node(text));
        auto again = json::parse_agent_node(kept);
        if (!again || json::indented_sorted(*again) != kept) std::abort();
    }
    return 0;
}
