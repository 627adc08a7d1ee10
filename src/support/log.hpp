// Diagnostic lines on standard error; one write per line so lines of threads never interleave.
#pragma once
#include <string_view>

namespace marnel {
void log_line(std::string_view line);
}
