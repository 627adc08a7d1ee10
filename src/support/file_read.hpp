// Reading files that come from outside the app: regular files only (a FIFO is never waited
// for, a device such as /dev/zero is never read), each read with a size limit that fits the
// file's purpose.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace marnel {

inline constexpr uint64_t kMiB = 1ull << 20;

// Opens a regular file (links followed) for reading; the caller closes the descriptor.
// Errors: the system's text, "Is a directory (os error 21)", or "Not a regular file".
Result<int> open_regular_file(const std::filesystem::path& path);
// The same for readers that pass over a file they cannot read: -1 on any failure.
int open_regular_fd(const std::filesystem::path& path);
// For a path the caller has just seen to be a regular file: opens it without looking again,
// and still refuses (-1) what turns out not to be regular once open.
int open_seen_regular_fd(const std::filesystem::path& path);

// The whole file as bytes. A file larger than `limit` fails with
// "File is too large ({n} bytes, the limit is {limit} bytes)".
Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit);
// The same for a file that must be UTF-8 text ("stream did not contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit);

}  // namespace marnel
