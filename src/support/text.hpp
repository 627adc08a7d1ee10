// Small text helpers: display shortening, line splitting, JSON comment removal and the time
// stamp text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marnel {

std::string truncate_with_ellipsis(std::string_view text, size_t max);
// Text cut into lines: "\n" ends a line, a "\r" before it goes too, a last line without "\n"
// counts, nothing after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
std::string strip_json_comments(std::string_view text);
std::string format_iso_timestamp(uint64_t seconds);
// A text that names one entry of a folder and nothing more: not empty, not "." or "..", and
// without "/", "\", ":" (a drive or stream on Windows) or NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace marnel
