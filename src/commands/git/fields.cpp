/*
 * Cuts text into views that last only as long as the caller's buffer, and reads counts whole or
 * not at all.
 */
#include "commands/git/fields.hpp"

namespace marnel::git {

std::vector<std::string_view> split_fields(std::string_view text, char sep, size_t max) {
    std::vector<std::string_view> out;
    if (max == 0) return out;
    size_t start = 0;
    // Keeps one slot for the rest: "a b c" split at spaces with max 2 gives "a" and "b c".
    while (out.size() + 1 < max) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked at each digit, so the 64-bit v cannot wrap however long the input.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace marnel::git
