// git's index file as the status reads it before any git runs. The first byte chooses the form:
// 0 and 1 read one file with SHA-1 names (all entries, gitlinks only), 2 with SHA-256 names, 3
// lays a split index over its shared index (a big-endian 32-bit length of the split index's
// bytes, its bytes, then the shared index's). Whatever the bytes, the reader answers, holds no
// more path bytes than its bound lets a file of that size name, and keeps the gitlinks of the
// whole reading when told to keep only those.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/git/index_file.hpp"

using marnel::git::IndexEntry;

namespace {

size_t path_bytes(const std::vector<IndexEntry>& entries) {
    size_t n = 0;
    for (const auto& e : entries) n += e.path.size();
    return n;
}

void check_bound(const std::optional<std::vector<IndexEntry>>& read, size_t size) {
    if (read && path_bytes(*read) > marnel::git::kIndexPathBytesPerByte * size) std::abort();
}

// A split index keeps every entry in both readings (the gitlinks' object names alone when only
// gitlinks are asked for); any other file only its gitlinks.
std::vector<IndexEntry> gitlinks(const std::vector<IndexEntry>& all) {
    std::vector<IndexEntry> out;
    for (const auto& e : all)
        if (marnel::git::is_gitlink(e.mode)) out.push_back(e);
    return out;
}

// The same entries; only the gitlinks' object names need be there in `a`.
bool same(const std::vector<IndexEntry>& a, const std::vector<IndexEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].mode != b[i].mode || a[i].stage != b[i].stage) return false;
        if (a[i].skip_worktree != b[i].skip_worktree || a[i].assume_unchanged != b[i].assume_unchanged) return false;
        if (marnel::git::is_gitlink(a[i].mode) && a[i].object != b[i].object) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
        case 1: {
            auto all = marnel::git::parse_index_bytes(rest, 20, false);
            auto links = marnel::git::parse_index_bytes(rest, 20, true);
            check_bound(all, rest.size());
            check_bound(links, rest.size());
            if (all && links && !same(*links, *all) && !same(*links, gitlinks(*all))) std::abort();
            break;
        }
        case 2: check_bound(marnel::git::parse_index_bytes(rest, 32, false), rest.size()); break;
        case 3: {
            if (rest.size() < 4) return 0;
            const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
            size_t split = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
            std::string_view both = rest.substr(4);
            if (split > both.size()) split = both.size();
            auto merged = marnel::git::merge_index_bytes(both.substr(0, split), both.substr(split), 20);
            check_bound(merged, both.size());
            break;
        }
    }
    return 0;
}
