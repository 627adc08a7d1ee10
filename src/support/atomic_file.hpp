// Whole-file writes that never leave a truncated file: the bytes go to a temporary file in the
// same folder, are flushed, and the temporary file is renamed over the target. Writers of one
// path are serialised by a process-wide lock per path.
#pragma once
#include <filesystem>
#include <mutex>
#include <string_view>

#include "support/result.hpp"

namespace marnel {

// Held while a caller reads, decides and writes one file as a unit.
std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// Writes `bytes` to `path` atomically. Takes no lock itself: callers hold lock_path(path)
// when the write must not interleave with a read-modify-write of the same file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and any missing parents; an existing folder is fine.
Status create_dirs(const std::filesystem::path& dir);

}  // namespace marnel
