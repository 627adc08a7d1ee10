// git's index file read here, without a git child: its entries (versions 2, 3 and 4, SHA-1 or
// SHA-256 object names, a split index merged with its shared index, a sparse index's folder
// entries as they stand), so a status need not have git list the whole index a second time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::git {

struct IndexEntry {
    std::string path;
    uint32_t mode = 0;
    std::string object;  // the object name in hexadecimal
    unsigned stage = 0;
    bool skip_worktree = false;
    bool intent_to_add = false;
    bool assume_unchanged = false;  // git takes the work tree's copy as unchanged
};

inline constexpr uint32_t kGitlinkMode = 0160000;
// git tells an entry's kind by the file type bits of its mode alone, whatever the bits above or
// below them hold.
inline constexpr bool is_gitlink(uint32_t mode) { return (mode & 0170000) == kGitlinkMode; }

// Read from a copy taken once (so a file rewritten meanwhile cannot stop the program), with time
// and memory that grow with the file's bytes, never with a count written inside it.
//
// Every entry of the index at `index_path`, in the index's order, as `git ls-files --stage`
// would list them (a sparse index's folder entries included). `git_dir` is where a split index's
// shared index lies; `hash_size` is 20 for SHA-1 and 32 for SHA-256. None when the file is
// missing, damaged or of a form not read here (a caller then asks git); an error when the index
// or its shared index is no regular file (a FIFO, a device, a socket or a folder), which git
// would sit waiting on or fail at: the caller answers it without running git.
using IndexRead = Result<std::optional<std::vector<IndexEntry>>>;
IndexRead read_index(const std::string& index_path, const std::string& git_dir, size_t hash_size);

// Only the entries whose mode is a gitlink's (is_gitlink), once per path (an unmerged one comes once per
// stage in the index).
IndexRead read_index_gitlinks(const std::string& index_path, const std::string& git_dir, size_t hash_size);

// For the fuzz target: one index file's bytes, without a shared index (a split index's link is
// checked, and read as far as it goes without its shared index).
std::optional<std::vector<IndexEntry>> parse_index_bytes(std::string_view bytes, size_t hash_size, bool gitlinks_only);
// For the fuzz target: a split index's bytes laid over its shared index's bytes.
std::optional<std::vector<IndexEntry>> merge_index_bytes(std::string_view split, std::string_view shared,
                                                         size_t hash_size);

// The most bytes of paths an index may name per byte of its file before it is left to git: a
// version 4 index names each path from the one before, so a small file can name long paths many
// times over.
inline constexpr size_t kIndexPathBytesPerByte = 8;

}  // namespace marnel::git
