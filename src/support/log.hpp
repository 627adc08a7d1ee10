// Diagnostic lines on standard error; one write per line so lines of threads never interleave.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace marnel {
// Neither allocates nor throws, so a handler of a failed allocation can still say what failed.
void log_line(std::string_view line) noexcept;
// The parts written one after another as one line (at most eight; more are left out).
void log_parts(std::initializer_list<std::string_view> parts) noexcept;

// Outside text made safe to stand in a log line: line breaks, other control characters, the
// characters that reorder text on screen and invalid UTF-8 are written as escapes, and so is
// the backslash, so no text can forge or hide a line.
std::string escape_for_log(std::string_view text);
}  // namespace marnel
