// Whole-file writes that never leave a truncated file: the bytes go to a temporary file in the
// same folder, are flushed, and the temporary file is renamed over the target. Writers of one
// path are serialised by a process-wide lock per path.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "support/result.hpp"

namespace marnel {

// Held while a caller reads, decides and writes one file as a unit.
std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// Writes `bytes` to `path` atomically. Takes no lock itself: callers hold lock_path(path)
// when the write must not interleave with a read-modify-write of the same file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same, for a file another program may rewrite meanwhile: once the temporary file is
// complete, `before_rename` is asked whether the target is still as the caller read it; when it
// answers false the temporary file is removed, nothing is replaced, and the answer is false.
Result<bool> write_file_atomic_if(const std::filesystem::path& path, std::string_view bytes,
                                  const std::function<bool()>& before_rename);

// Creates the folder and any missing parents; an existing folder is fine.
Status create_dirs(const std::filesystem::path& dir);

}  // namespace marnel
