// The `name:` and `description:` lines of the block between two "---" markers at the top of a
// skill's SKILL.md or an agent definition. A plain line scan: nothing of YAML is interpreted.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace marnel::skills {

struct FrontMatter {
    // Absent when no line set the key; an empty value stays the empty text.
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// The text must begin with "---" at its first byte (a byte-order mark means no front matter);
// the block ends at the next "---" wherever it stands. Each line is trimmed of Unicode white
// space; a line beginning "name:" or "description:" sets that key (a later line wins) to the
// rest of the line, trimmed, then stripped of every surrounding double quote and then of every
// surrounding apostrophe.
FrontMatter read_front_matter(std::string_view text);

}  // namespace marnel::skills
