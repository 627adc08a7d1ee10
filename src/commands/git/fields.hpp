// The fields of git's output lines: pieces between separators, and the counts git writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace marnel::git {

// The pieces of `text` between `sep`s, at most `max` of them, the last keeping the rest.
std::vector<std::string_view> split_fields(std::string_view text, char sep, size_t max = static_cast<size_t>(-1));

// A decimal unsigned 32-bit number with at most one leading "+"; none for anything else.
std::optional<uint32_t> parse_u32(std::string_view s);

}  // namespace marnel::git
