// The last assistant reply of one transcript line too long to hold whole: the line streams
// through the caller's buffer and only the reply's first characters are kept, so a line of
// many megabytes costs its reading and a fixed amount of memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marnel::sessions::detail {

// Lines at least this long are streamed; shorter ones are parsed whole.
inline constexpr uint64_t kLongLine = 1u << 20;

// Hands out the next bytes of the line (raw, before invalid UTF-8 is replaced): true with a
// piece (which stays valid until the next call), false at the end of the line. A read error
// ends the line too; the caller keeps the error and discards the answer.
using LineFill = std::function<bool(const char*& data, size_t& size)>;

// What last_assistant_reply gives for the line decoded lossily, read through `fill`: the
// line must be one JSON object (as the whole-line reader takes it: nesting at most
// json::kMaxDepth, numbers that are finite as doubles, no unpaired surrogate escapes) whose
// last `message` is an object with its last `role` exactly "assistant" and its last `content`
// an array; the first element whose last `text` is a string with something besides white
// space gives the answer, trimmed and cut to 100 characters. None otherwise.
std::optional<std::string> long_line_reply(const LineFill& fill);

// The same over a line in memory handed out `chunk` bytes at a time.
std::optional<std::string> long_line_reply(std::string_view line, size_t chunk);

}  // namespace marnel::sessions::detail
