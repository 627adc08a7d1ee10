// Whole-file writes that never leave a truncated file, nor a copy of the file under another
// name: the bytes go to a temporary file without a name in the folder of the file they replace,
// are flushed, and the temporary file is then given its name in one step (a new file) or two (a
// link beside the file, renamed over it). A writer killed before that leaves nothing behind.
//
// - A symbolic link is written through: the file at the end of the chain of links is replaced
//   and the link stays a link. A dangling link gets the file it names; a loop of links fails.
// - The folder is held by descriptor from the check of the file to the rename, so everything
//   happens in the one folder even when its path is swapped for a link meanwhile.
// - The temporary file has the replaced file's mode (and owner, where it may be set) before its
//   first byte; a new file gets 0666 less the umask, unless the caller names a mode.
// - A file the user may not write (no write access, or no write bit at all, which also holds
//   for root) is refused with "Permission denied (os error 13)" and left as it is; so is
//   anything that is not a regular file.
// - Where the file system has no files without a name, the temporary file is named
//   ".<name>.marnel-tmp-<pid>-<n>" from the start; the name beside the file in the last two
//   steps is the same. Those a killed writer left behind are removed by clear_stale_temp_files,
//   which the first write into a folder runs for that folder, and which the application runs
//   for its own folders when it starts.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/held_folder.hpp"
#include "support/result.hpp"

namespace marnel {

// Held while a caller reads, decides and writes one file as a unit (within this process; see
// support/shared_json.hpp for files other processes write too).
std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// The file a write to `path` replaces: `path` itself, or where its chain of links ends (the
// file there need not exist). Fails with the system's text for a loop or an unreadable link.
Result<std::filesystem::path> resolve_write_target(const std::filesystem::path& path);

struct WriteOptions {
    // The written file's mode, whatever the replaced file had (a backup takes its original's).
    std::optional<mode_t> mode;
    // Asked with nothing left but the rename: whether the target is still the one the check
    // before it saw (a quick look, at its metadata, say). False leaves everything as it was. A
    // new file made meanwhile by another program is asked about too before it is replaced.
    std::function<bool()> last_look;
};

// Writes `bytes` to `path` atomically. Takes no lock itself: callers hold lock_path(path)
// when the write must not interleave with a read-modify-write of the same file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& opts = {});

// The same, for a file another program may rewrite meanwhile: once the temporary file is
// complete, `before_rename` is asked whether the target is still as the caller read it; when it
// answers false (or WriteOptions' `last_look` does, asked once the file is named beside the
// target, with only the rename left) the temporary file is removed, nothing is replaced, and the
// answer is false. `before_rename` is given the resolved target (the file behind any link).
Result<bool> write_file_atomic_if(const std::filesystem::path& path, std::string_view bytes,
                                  const std::function<bool(const std::filesystem::path&)>& before_rename,
                                  const WriteOptions& opts = {});

// The same for the entry `name` of a folder the caller holds (support/held_folder.hpp), which is
// not followed if it is a link: a link there is refused as not a regular file.
Result<bool> write_file_atomic_at(int folder, const std::string& name, std::string_view bytes,
                                  const std::function<bool()>& before_rename, const WriteOptions& opts = {});

// Whether temporary files are made without a name where the file system allows it (the default).
// Off, every write takes the named way of file systems without them; for the tests of that way.
void use_nameless_temp_files(bool on);

// Removes the temporary files of this layer in `dir` whose writer is gone (its process ended,
// or the file is older than an hour). Files younger than ten seconds are always left alone.
// The older ".<name>.tmp-<pid>-<n>" form is the app's only in ~/.marnel, which no other program
// writes; elsewhere (the agent's folders, a project) a name of that form may well be another
// program's, so it is kept. Quiet about folders it cannot list.
void clear_stale_temp_files(const std::filesystem::path& dir);
// The same, once per folder and process (the first write into a folder runs this too); a folder
// where a file of a gone writer was left for being too young is cleared again at the next write.
void clear_stale_temp_files_once(const std::filesystem::path& dir);

// The git pathspec that matches every temporary file of this layer, in any folder of a
// repository: a commit's "add everything" leaves them out, as a write may be under way or a
// killed writer's copy (secrets and all) left behind.
inline constexpr const char* kTempFilesPathspec = ":(top,exclude,glob)**/.*.marnel-tmp-*";

// Creates the folder and any missing parents; an existing folder is fine.
Status create_dirs(const std::filesystem::path& dir);

// Writes every byte to the descriptor, through short writes and interruptions; the error is the
// system's text.
Status write_all(int fd, std::string_view bytes);

}  // namespace marnel
