// Diagnostic lines on standard error; one write per line so lines of threads never interleave.
#pragma once
#include <string>
#include <string_view>

namespace marnel {
void log_line(std::string_view line);

// Outside text made safe to stand in a log line: line breaks, other control characters, the
// characters that reorder text on screen and invalid UTF-8 are written as escapes, and so is
// the backslash, so no text can forge or hide a line.
std::string escape_for_log(std::string_view text);
}  // namespace marnel
