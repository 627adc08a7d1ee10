// The submodules git is kept out of when it compares a work tree with its index: each one
// checked out below the repository's work tree, nested ones too, read the same private way as
// the repository itself, to find what git would have shown of it.
#pragma once
#include <string_view>

#include "commands/git/read.hpp"
#include "commands/git/submodule_edits.hpp"
#include "support/result.hpp"

namespace marnel::git {

// How deep submodules may nest to be looked into; deeper ones show their commits alone.
inline constexpr int kSubmoduleDepth = 16;

// The states of the repository's checked-out submodules (by path): the gitlinks of its index
// (read from the index file, or listed by git where the file is of a form not read here) whose
// folder holds a ".git" and which git compares with the work tree (not marked unchanged, nor
// skip-worktree unless a sparse checkout finds it there), each honouring its ignore setting as
// git does (submodule.<name>.ignore
// of the config or .gitmodules, then diff.ignoreSubmodules). A submodule whose config, index
// or status cannot be read shows its commit alone. An error only for a child stopped at a limit.
Result<SubmoduleStates> submodule_states(const PrivateReading& repo, std::string_view op);

}  // namespace marnel::git
