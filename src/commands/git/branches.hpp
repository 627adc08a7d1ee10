// Branches, local and remote-tracking, with their upstreams and the checked-out one.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/record.hpp"

namespace marnel::git {

struct GitBranch {
    std::string name;
    bool isCurrent = false;
    bool isRemote = false;
    std::optional<std::string> upstream;

    static constexpr std::string_view record_name = "GitBranch";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using B = GitBranch;
        return std::make_tuple(rec::req("name", &B::name), rec::req("isCurrent", &B::isCurrent),
                               rec::req("isRemote", &B::isRemote), rec::opt("upstream", &B::upstream));
    }
};

// The items of `git branch -a --format=%(refname:short)|%(upstream:short)|%(HEAD)` output.
std::vector<GitBranch> parse_git_branches(std::string_view text);

Result<std::vector<GitBranch>> get_git_branches(const std::string& project);

}  // namespace marnel::git
