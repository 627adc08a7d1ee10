// Working-tree status: branch, ahead/behind, staged, unstaged (conflicts among them) and
// untracked files from `git status --porcelain=v2 --branch`, and whether a remote exists.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/record.hpp"

namespace marnel::git {

struct GitFileStatus {
    std::string path;
    std::string status;
    static constexpr std::string_view record_name = "GitFileStatus";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("path", &GitFileStatus::path), rec::req("status", &GitFileStatus::status));
    }
};

struct GitStatus {
    std::string currentBranch;
    bool isDetached = false;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    std::vector<GitFileStatus> staged;
    std::vector<GitFileStatus> unstaged;
    std::vector<std::string> untracked;
    bool hasRemote = false;

    static constexpr std::string_view record_name = "GitStatus";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = GitStatus;
        return std::make_tuple(rec::req("currentBranch", &S::currentBranch), rec::req("isDetached", &S::isDetached),
                               rec::req("ahead", &S::ahead), rec::req("behind", &S::behind),
                               rec::req("staged", &S::staged), rec::req("unstaged", &S::unstaged),
                               rec::req("untracked", &S::untracked), rec::req("hasRemote", &S::hasRemote));
    }
};

// The record of one porcelain v2 output (already decoded); `hasRemote` stays false.
GitStatus parse_git_status(std::string_view text);

Result<GitStatus> get_git_status(const std::string& project);

}  // namespace marnel::git
