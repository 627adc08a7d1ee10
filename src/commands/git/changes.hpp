// The project's whole uncommitted change set: the staged diff, the unstaged diff and the
// untracked files (each shown as wholly added), from three git calls run at once.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/git/diff_parser.hpp"
#include "support/record.hpp"

namespace marnel::git {

struct GitDiff {
    std::vector<DiffFile> files;
    uint32_t totalAdditions = 0;
    uint32_t totalDeletions = 0;

    static constexpr std::string_view record_name = "GitDiff";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("files", &GitDiff::files), rec::req("totalAdditions", &GitDiff::totalAdditions),
                               rec::req("totalDeletions", &GitDiff::totalDeletions));
    }
};

// Untracked files above this size are shown as binary without being read.
inline constexpr uint64_t kUntrackedReadLimit = 524288;

Result<GitDiff> get_git_diff(const std::string& project);
// The same change set as its answer's compact JSON text, the bytes the records would write,
// written as the diffs arrive without a record of any of their lines.
Result<std::string> get_git_diff_text(const std::string& project);

}  // namespace marnel::git
