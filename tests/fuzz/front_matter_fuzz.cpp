// The front matter of a skill's SKILL.md or an agent's definition, which a cloned repository
// writes: whatever the bytes, the reader answers in time linear in them, each value it gives is
// a piece of the text, and nothing after the block's closing marker changes the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/skills/front_matter.hpp"

namespace {

void inside(const std::optional<std::string>& value, std::string_view text) {
    if (value && text.find(*value) == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using marnel::skills::read_front_matter;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fm = read_front_matter(text);
    inside(fm.name, text);
    inside(fm.description, text);
    if (text.starts_with("---")) {
        const size_t close = text.find("---", 3);
        if (close != std::string_view::npos) {
            const std::string more = std::string(text.substr(0, close + 3)) + "\nname: later\n---\n";
            const auto again = read_front_matter(more);
            if (again.name != fm.name || again.description != fm.description) std::abort();
        }
    }
    return 0;
}
