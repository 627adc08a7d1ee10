// The configs git reads when it compares a work tree with its index: the repository's own, and
// that of each submodule git looks into on the way, nested ones too.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/git/read.hpp"
#include "support/result.hpp"

namespace marnel::git {

// How deep submodules may nest for their configs to be read; git is kept out of deeper ones.
inline constexpr int kSubmoduleDepth = 16;

// The filter keys of one repository's config, as `git config -z --show-scope --name-only
// --get-regexp` lists them ("" when it defines none). `where` holds git's options that name the
// repository (none: the project's). None when the config could not be listed; an error when the
// listing was stopped at a limit.
Result<std::optional<std::string>> filter_keys(const GitReader& git, const std::vector<std::string>& where,
                                               std::string_view op);

struct SubmoduleFilters {
    std::string listing;  // the filter keys of every submodule git looks into
    // False when a submodule's config or index could not be read, or submodules nest deeper
    // than kSubmoduleDepth: what such a submodule would run is not known.
    bool known = true;
};

// The submodules git looks into below the work tree `top` of the project's repository: every
// gitlink of the index whose folder holds a ".git" (a folder or a file naming one), active or
// not, and within each the same from its own index and work tree. Every call it makes only reads.
Result<SubmoduleFilters> submodule_filters(const GitReader& git, const std::string& top, std::string_view op);

}  // namespace marnel::git
