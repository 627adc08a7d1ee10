// Reading files that come from outside the app: regular files only (a FIFO is never waited
// for, a device such as /dev/zero is never read), each read with a size limit that fits the
// file's purpose.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel {

inline constexpr uint64_t kMiB = 1ull << 20;

// The agent's own files and the app's that grow with use (~/.claude.json keeps every project's
// prompt history, a sessions-index.json every session) are read up to this size. What keeps
// memory in hand is the room a JSON text's tree may take (support/json_shape.hpp), not the size
// of the file: the agent's runtime holds such a file as one text of at most about 512 Mi
// characters, so no file it wrote comes near this.
inline constexpr uint64_t kGrowingFileLimit = 1ull << 30;

// Whether something is at `path`, links followed: a dangling link or a path the system cannot
// look at counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// Opens a regular file (links followed) for reading; the caller closes the descriptor.
// Errors: the system's text, "Is a directory (os error 21)", or "Not a regular file".
Result<int> open_regular_file(const std::filesystem::path& path);
// The same for readers that pass over a file they cannot read: -1 on any failure.
int open_regular_fd(const std::filesystem::path& path);
// For a path the caller has just seen to be a regular file: opens it without looking again,
// and still refuses (-1) what turns out not to be regular once open.
int open_seen_regular_fd(const std::filesystem::path& path);

// Room for reads of a file, starting on a page. The kernel copies a read out of the page cache
// fastest when the bytes land at the same place in a page as they lie in the file: measured on
// this kind of processor, reads into a buffer 16 bytes past a page took about three times as
// long as reads into one on a page. So readers read at file offsets that are whole pages into
// places of their buffer that are whole pages too.
inline constexpr size_t kReadAlign = 4096;
struct ReadBufferFree {
    void operator()(char* p) const noexcept { ::operator delete[](p, std::align_val_t(kReadAlign)); }
};
using ReadBuffer = std::unique_ptr<char[], ReadBufferFree>;
// `n` bytes, not cleared.
inline ReadBuffer read_buffer(size_t n) {
    return ReadBuffer(static_cast<char*>(::operator new[](n, std::align_val_t(kReadAlign))));
}

// Reads at most `n` bytes at offset `at`, retrying interrupted reads: the count (0 at the end of
// the file), or -1 with errno set.
ssize_t read_at(int fd, char* p, size_t n, uint64_t at);
// Reads exactly `n` bytes at `at`; fails with the system's text, or "failed to fill whole buffer"
// when the file ends first.
Status read_exact_at(int fd, char* p, size_t n, uint64_t at);

// The whole file as bytes. A file larger than `limit` fails with
// "File is too large: {path} ({n} bytes, the limit is {limit} bytes)".
Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit);
// Whether a read failed for that reason: a reader that passes over a file it cannot read
// answers this one, since a file there that it leaves out would look like no file at all.
bool is_too_large(std::string_view error);
// That error for a file at `path` of `size` bytes, for a caller that has looked at the size itself.
std::string too_large_text(const std::filesystem::path& path, uint64_t size, uint64_t limit);
// The same for a file that must be UTF-8 text ("stream did not contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit);
// The same as read_file and read_text_file for the entry `name` of a held folder
// (support/held_folder.hpp), never followed if it is a link (a link is not a regular file).
Result<std::string> read_file_at(int folder, const std::string& name, uint64_t limit);
Result<std::string> read_text_file_at(int folder, const std::string& name, uint64_t limit);
// The same as read_text_file for a file of the project folder `project` (`path` is that folder
// joined with the file's place in it), found by descriptor from the project down as
// place_in_project finds it (support/held_folder.hpp): links followed only while they stay
// inside the project. One that leads out fails with "{path} leads outside the project folder,
// to {where}", one that is not there with the system's text.
Result<std::string> read_text_file_in_project(const std::filesystem::path& project, const std::filesystem::path& path,
                                              uint64_t limit);

// The file's last n lines, line ends removed. A file below 64 KiB is read whole and must be
// valid UTF-8; a larger one is read backwards in 8 KiB blocks with invalid UTF-8 replaced.
Result<std::vector<std::string>> read_last_lines(const std::filesystem::path& path, size_t n);

}  // namespace marnel
