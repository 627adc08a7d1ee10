// What a commit takes is what lies inside the project: after `git add -A` (which opens folders by
// name, so a folder swapped for a link meanwhile has it read a file outside), every entry the
// commit would add, change or delete is compared with the project's file as read through
// folders held open from the top of the work tree down, each entered with links refused.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::git {

// One staged entry as git lists it: the new mode and object ("000000" and no object for a
// deletion) and the path from the top of the work tree.
struct StagedEntry {
    std::string mode;
    std::string object;
    std::string path;
    bool deleted() const { return mode == "000000"; }
};

// The entries of `git diff-index --cached --raw -z --no-renames` output (or, with `listing`,
// of `git ls-files -s -z`, every entry new). Entries git shows in no form of these are skipped.
std::vector<StagedEntry> parse_staged_entries(std::string_view out, bool listing);

// The object name git gives a blob of `size` bytes, fed in pieces: "blob <size>\0" and the bytes
// hashed with SHA-1, or SHA-256 for a repository whose names have 64 digits; lower-case hex.
class BlobHash {
public:
    BlobHash(size_t hex_digits, uint64_t size);
    ~BlobHash();
    BlobHash(const BlobHash&) = delete;
    BlobHash& operator=(const BlobHash&) = delete;
    void add(std::string_view bytes);
    std::string hex();

private:
    void* ctx_;
};

// Checks what `git add -A` staged in the repository of `project`. On a difference, the entries
// that differ are given back their state before (`git reset` of those paths, so no outside text
// stays staged for a later commit) and the answer names the first: "Nothing was committed: ...".
Status check_staged(const std::string& project);

}  // namespace marnel::git
