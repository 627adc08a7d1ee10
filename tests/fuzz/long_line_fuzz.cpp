// The streamed reader of transcript lines too long to hold, against the whole-line readers it
// stands in for: whatever the bytes, at any piece size, it takes a line exactly when the agent's
// grammar reads it as an object, and it gives the same last reply and model the whole line gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/sessions/long_line.hpp"
#include "commands/sessions/store.hpp"
#include "support/json.hpp"
#include "support/utf.hpp"

namespace {

namespace d = marnel::sessions::detail;

struct Nothing final : d::LineWatcher {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size, the rest is the line.
    const size_t chunk = 1 + data[0] % 16;
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    auto node = marnel::json::parse_agent_node(line);
    const bool object = node && node->kind == marnel::json::Node::Kind::Object;
    Nothing watch;
    if (d::read_long_line(d::memory_line(line, chunk)(0), watch, false) != object) std::abort();
    const std::string lossy = marnel::utf::lossy_utf8(line);
    if (d::long_line_reply(line, chunk) != marnel::sessions::last_assistant_reply({lossy})) std::abort();
    return 0;
}
