/*
 * Narrows views over the text to the marked block, then to each line, and copies out just the
 * values, so the result never points into the caller's text.
 */
#include "commands/skills/front_matter.hpp"

#include "support/utf.hpp"

namespace marnel::skills {

namespace {

std::string_view strip_all(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

std::string value_of(std::string_view rest) {
    // The order matters: `"'a'"` becomes `a`, but `'"a"'` becomes `"a"`, its double quotes kept.
    return std::string(strip_all(strip_all(utf::trim_white_space(rest), '"'), '\''));
}

}  // namespace

FrontMatter read_front_matter(std::string_view text) {
    FrontMatter fm;
    constexpr std::string_view marker = "---";
    if (!text.starts_with(marker)) return fm;
    // Starts past the opening marker, which would otherwise be found as its own end.
    size_t close = text.find(marker, marker.size());
    if (close == std::string_view::npos) return fm;
    std::string_view block = text.substr(marker.size(), close - marker.size());
    while (true) {
        size_t nl = block.find('\n');
        std::string_view line = utf::trim_white_space(block.substr(0, nl));
        if (line.starts_with("name:")) fm.name = value_of(line.substr(5));
        else if (line.starts_with("description:")) fm.description = value_of(line.substr(12));
        // Tested after the line is read, so a last line without a newline still counts.
        if (nl == std::string_view::npos) break;
        block.remove_prefix(nl + 1);
    }
    return fm;
}

}  // namespace marnel::skills
