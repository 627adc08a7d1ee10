// Stateless path and text helpers shared by the whole back end: home and data folders, project
// path normal form, the agent's project-folder name code, display shortening, a file's last
// lines, JSON comment removal and the time stamp text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel {

namespace fs = std::filesystem;

inline constexpr const char* kNoHome = "Could not find home directory";

// The user's home folder ($HOME on this machine), asked anew on every call.
std::optional<fs::path> user_home_dir();
// ~/.marnel; creates nothing.
Result<fs::path> marnel_data_dir();

std::string normalize_project_path(std::string_view path);
// The Windows extended-length prefix rule: "\\?\C:\x" loses its prefix when the plain drive
// path is valid; everything else comes back as given.
std::string strip_extended_prefix(std::string_view path);

std::string truncate_with_ellipsis(std::string_view text, size_t max);

// The file's last n lines, line ends removed. A file below 64 KiB is read whole and must be
// valid UTF-8; a larger one is read backwards in 8 KiB blocks with invalid UTF-8 replaced.
Result<std::vector<std::string>> read_last_lines(const fs::path& path, size_t n);

std::string encode_project_dir_name(std::string_view path);
std::string decode_project_dir_name(std::string_view name);
std::string strip_json_comments(std::string_view text);
// Text cut into lines: "\n" ends a line, a "\r" before it goes too, a last line without "\n"
// counts, nothing after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
std::string format_iso_timestamp(uint64_t seconds);

// Decodes every "%XX" escape once; nothing for a malformed escape or for an escape that
// yields one of the `refused` bytes (an escaped NUL or "/" in a path, say).
std::optional<std::string> percent_decode(std::string_view s, std::string_view refused = {});
// RFC 3986 percent-encoding of every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and the
// `also_kept` ones, hexadecimal digits in upper case.
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

// A file system error's text as users see it: the system's message, capitalised.
std::string os_error_text(int errnum);
std::string error_text(const std::error_code& ec);

}  // namespace marnel
