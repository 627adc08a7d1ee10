// git's index file read here, without a git child: its entries (versions 2, 3 and 4, SHA-1 or
// SHA-256 object names, a split index merged with its shared index, a sparse index's folder
// entries as they stand), so a status need not have git list the whole index a second time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marnel::git {

struct IndexEntry {
    std::string path;
    uint32_t mode = 0;
    std::string object;  // the object name in hexadecimal
    unsigned stage = 0;
    bool skip_worktree = false;
    bool intent_to_add = false;
};

inline constexpr uint32_t kGitlinkMode = 0160000;

// Every entry of the index at `index_path`, in the index's order, as `git ls-files --stage`
// would list them (a sparse index's folder entries included). `git_dir` is where a split index's
// shared index lies; `hash_size` is 20 for SHA-1 and 32 for SHA-256. None when the file is
// missing, damaged or of a form not read here (a caller then asks git).
std::optional<std::vector<IndexEntry>> read_index(const std::string& index_path, const std::string& git_dir,
                                                  size_t hash_size);

// Only the entries whose mode is a gitlink's, once per path (an unmerged one comes once per
// stage in the index).
std::optional<std::vector<IndexEntry>> read_index_gitlinks(const std::string& index_path, const std::string& git_dir,
                                                           size_t hash_size);

}  // namespace marnel::git
