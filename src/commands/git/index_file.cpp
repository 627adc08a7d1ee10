#include "commands/git/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/fd.hpp"

namespace marnel::git {

namespace {

// Far above the index of a million files (about 100 MB); a larger file is left to git.
constexpr uint64_t kIndexFileLimit = uint64_t{1} << 30;

// The file's bytes as they stood when it was opened, copied: a file mapped instead would kill
// the program when another process cut it short while it is read. None when it is missing, of a
// size not read here, or cannot be read; an error when it is no regular file. It is opened
// without waiting, so a FIFO in its place is refused at once instead of holding the call.
Result<std::optional<std::string>> file_bytes(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!f) return std::optional<std::string>();
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return std::optional<std::string>();
    if (!S_ISREG(st.st_mode)) return err(path + " is not a regular file");
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kIndexFileLimit) return std::optional<std::string>();
    ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(f.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::optional<std::string>();
        if (n == 0) break;  // cut short meanwhile: what is left is read, and most likely refused
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return std::optional<std::string>(std::move(bytes));
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint64_t be64(const unsigned char* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

constexpr uint16_t kAssumeUnchanged = 0x8000;  // git's "valid" bit
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kStageMask = 0x3000;
constexpr uint16_t kNameMask = 0x0FFF;
constexpr uint16_t kSkipWorktree = 0x4000;  // of the extended flags
constexpr uint16_t kIntentToAdd = 0x2000;
constexpr uint16_t kKnownExtended = kSkipWorktree | kIntentToAdd;
constexpr size_t kStatBytes = 40;  // times, device, inode, mode, owner, group, size

// One of git's EWAH bitmaps: its words, as they lie in the file.
struct Ewah {
    const unsigned char* words = nullptr;
    uint32_t count = 0;
};

// The bitmap at `at`, its size checked; `at` moves past it. None when it runs past `end`.
std::optional<Ewah> ewah_at(const unsigned char*& at, const unsigned char* end) {
    if (end - at < 8) return std::nullopt;
    const uint32_t words = be32(at + 4);
    at += 8;
    if (static_cast<uint64_t>(end - at) < uint64_t{words} * 8 + 4) return std::nullopt;
    Ewah e{at, words};
    at += static_cast<size_t>(words) * 8 + 4;
    return e;
}

// Hands each set bit of the bitmap to `bit`, in order. A bit at `bound` or past it (an entry the
// bitmap cannot mean) or a damaged bitmap gives false. A run is walked, never laid out, and only
// as far as `bound`: the time is that of the words and the entries, whatever a run's length says.
template <class F>
bool ewah_each(const Ewah& e, size_t bound, F&& bit) {
    uint64_t pos = 0;
    for (uint32_t i = 0; i < e.count;) {
        const uint64_t marker = be64(e.words + static_cast<size_t>(i) * 8);
        ++i;
        const uint64_t run = (marker >> 1) & 0xFFFFFFFFull;
        const uint64_t literals = marker >> 33;
        if (marker & 1) {
            if (pos + run * 64 > bound) return false;
            for (uint64_t k = 0; k < run * 64; ++k) bit(static_cast<size_t>(pos++));
        } else {
            // Past the bound any later bit is refused, so the position need go no further: a
            // long file of long runs cannot wrap it around.
            pos = std::min<uint64_t>(pos + run * 64, uint64_t{bound} + 1);
        }
        if (literals > e.count - i) return false;
        for (uint64_t k = 0; k < literals; ++k, ++i) {
            const uint64_t w = be64(e.words + static_cast<size_t>(i) * 8);
            for (int c = 0; c < 64; ++c, ++pos) {
                if (!(w & (uint64_t{1} << c))) continue;
                if (pos >= bound) return false;
                bit(static_cast<size_t>(pos));
            }
        }
    }
    return true;
}

// A split index's link to its shared index.
struct Link {
    std::string shared;  // the shared index's name, hexadecimal; empty: none
    std::optional<Ewah> deleted, replaced;
};

struct Parsed {
    std::vector<IndexEntry> entries;
    std::optional<Link> link;
};

// What a reading keeps of each entry: every entry whole; only the gitlinks; or every entry, with
// the object names of gitlinks alone (enough to lay a split index over its shared one when only
// the gitlinks are asked for: an entry's mode and object come from the same place).
enum class Keep { all, gitlinks, gitlink_objects };

// One index file, kept as `keep` says; a file that turns out to be a split index while only its
// gitlinks are kept is read again for every entry. The bitmaps of a link point into `file`,
// which must outlive what is answered.
std::optional<Parsed> parse(std::string_view file, size_t hash_size, Keep keep) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    if (!p || size < 12 + hash_size || std::memcmp(p, "DIRC", 4) != 0) return std::nullopt;
    const uint32_t version = be32(p + 4);
    if (version < 2 || version > 4) return std::nullopt;
    const uint32_t count = be32(p + 8);
    const unsigned char* const end = p + size - hash_size;  // the checksum follows the rest
    const unsigned char* at = p + 12;
    Parsed out;
    std::string previous;  // version 4 names each path from the one before
    const bool all_needed = keep != Keep::gitlinks;
    // Each kept entry holds its path whole; a version 4 file that names a long path again and
    // again in a few bytes each time is left to git rather than held many times its size.
    const uint64_t path_budget = uint64_t{kIndexPathBytesPerByte} * size;
    uint64_t path_bytes = 0;
    std::vector<IndexEntry> kept;
    for (uint32_t n = 0; n < count; ++n) {
        const size_t fixed = kStatBytes + hash_size + 2;
        if (static_cast<size_t>(end - at) < fixed) return std::nullopt;
        const uint16_t flags = be16(at + kStatBytes + hash_size);
        size_t head = fixed;
        uint16_t extended = 0;
        if (flags & kExtended) {
            if (static_cast<size_t>(end - at) < head + 2) return std::nullopt;
            extended = be16(at + head);
            if (extended & ~kKnownExtended) return std::nullopt;
            head += 2;
        }
        const unsigned char* name = at + head;
        std::string_view path;
        size_t length = 0;
        if (version == 4) {
            uint64_t strip = 0;
            const unsigned char* v = name;
            for (;;) {
                if (v >= end || strip > (uint64_t{1} << 40)) return std::nullopt;
                const unsigned char c = *v++;
                strip = (strip << 7) | (c & 127);
                if (!(c & 128)) break;
                ++strip;
            }
            if (strip > previous.size()) return std::nullopt;
            const void* nul = std::memchr(v, 0, static_cast<size_t>(end - v));
            if (!nul) return std::nullopt;
            const size_t suffix = static_cast<size_t>(static_cast<const unsigned char*>(nul) - v);
            previous.resize(previous.size() - static_cast<size_t>(strip));
            previous.append(reinterpret_cast<const char*>(v), suffix);
            path = previous;
            length = head + static_cast<size_t>(v - name) + suffix + 1;
        } else {
            size_t len = flags & kNameMask;
            if (len == kNameMask) {
                const void* nul = std::memchr(name, 0, static_cast<size_t>(end - name));
                if (!nul) return std::nullopt;
                len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - name);
            }
            length = (head + len + 8) & ~size_t{7};
            if (static_cast<size_t>(end - at) < length || name[len] != 0) return std::nullopt;
            path = std::string_view(reinterpret_cast<const char*>(name), len);
        }
        if (static_cast<size_t>(end - at) < length) return std::nullopt;
        const uint32_t mode = be32(at + 24);
        // A nameless entry only a split index holds: its entries are all needed then.
        if (path.empty() && !all_needed) return parse(file, hash_size, Keep::gitlink_objects);
        if (all_needed || is_gitlink(mode)) {
            path_bytes += path.size();
            if (path_bytes > path_budget) return std::nullopt;
            IndexEntry e;
            e.path = std::string(path);
            e.mode = mode;
            if (keep != Keep::gitlink_objects || is_gitlink(mode)) e.object = hex(at + kStatBytes, hash_size);
            e.stage = (flags & kStageMask) >> 12;
            e.skip_worktree = extended & kSkipWorktree;
            e.intent_to_add = extended & kIntentToAdd;
            e.assume_unchanged = flags & kAssumeUnchanged;
            kept.push_back(std::move(e));
        }
        at += length;
    }
    // The extensions: git refuses an index with one it must understand and does not, so the
    // reading here does too; of those, only the link of a split index changes the entries.
    while (at < end) {
        if (end - at < 8) return std::nullopt;
        const unsigned char* sig = at;
        const uint32_t len = be32(at + 4);
        at += 8;
        if (static_cast<uint64_t>(end - at) < len) return std::nullopt;
        const unsigned char* data = at;
        at += len;
        if (std::memcmp(sig, "link", 4) == 0) {
            if (len < hash_size) return std::nullopt;
            Link link;
            if (std::any_of(data, data + hash_size, [](unsigned char c) { return c != 0; }))
                link.shared = hex(data, hash_size);
            const unsigned char* bits = data + hash_size;
            const unsigned char* bits_end = data + len;
            if (bits < bits_end) {
                link.deleted = ewah_at(bits, bits_end);
                if (!link.deleted) return std::nullopt;
                link.replaced = ewah_at(bits, bits_end);
                if (!link.replaced) return std::nullopt;
            }
            out.link = std::move(link);
        } else if (std::memcmp(sig, "sdir", 4) != 0 && sig[0] >= 'a' && sig[0] <= 'z') {
            return std::nullopt;
        }
    }
    if (out.link && !all_needed) return parse(file, hash_size, Keep::gitlink_objects);
    out.entries = std::move(kept);
    return out;
}

int compare(const IndexEntry& a, const IndexEntry& b) {
    if (int c = a.path.compare(b.path)) return c;
    return a.stage < b.stage ? -1 : a.stage > b.stage ? 1 : 0;
}

// One entry of the split index laid over the entries of its path so far, in stage order, as git
// adds it: it takes the place of the entry of its stage, and a merged one (stage 0) that finds
// none takes the place of every unmerged stage of the path.
void lay_over(std::vector<IndexEntry>& same_path, IndexEntry e) {
    auto at = std::find_if(same_path.begin(), same_path.end(), [&](const IndexEntry& o) { return o.stage >= e.stage; });
    if (at != same_path.end() && at->stage == e.stage) {
        *at = std::move(e);
        return;
    }
    if (e.stage == 0) {
        same_path.clear();
        same_path.push_back(std::move(e));
        return;
    }
    same_path.insert(at, std::move(e));
}

// The entries of a split index laid over those of its shared index, as git merges them, in one
// pass over both sorted lists. None where either is not in git's order (git would find entries
// by halving a list that is not sorted), or where the link names entries the shared index lacks.
std::optional<std::vector<IndexEntry>> merged(std::vector<IndexEntry> base, std::vector<IndexEntry> split,
                                              const Link& link) {
    for (size_t i = 1; i < base.size(); ++i)
        if (compare(base[i - 1], base[i]) >= 0) return std::nullopt;
    std::vector<bool> gone(base.size(), false);
    if (link.deleted && !ewah_each(*link.deleted, base.size(), [&](size_t pos) { gone[pos] = true; }))
        return std::nullopt;
    size_t replacements = 0;
    bool fits = true;
    if (link.replaced && !ewah_each(*link.replaced, base.size(), [&](size_t pos) {
            if (!fits) return;
            if (gone[pos] || replacements >= split.size() || !split[replacements].path.empty()) {
                fits = false;
                return;
            }
            IndexEntry& into = base[pos];
            IndexEntry& from = split[replacements++];
            from.path = std::move(into.path);
            into = std::move(from);
        }))
        return std::nullopt;
    if (!fits) return std::nullopt;
    std::vector<IndexEntry> out;
    out.reserve(base.size() + split.size() - replacements);
    size_t i = 0;
    std::vector<IndexEntry> same_path;
    for (size_t j = replacements; j < split.size();) {
        const std::string path = split[j].path;
        if (path.empty()) return std::nullopt;
        if (!out.empty() && out.back().path >= path) return std::nullopt;
        for (; i < base.size() && base[i].path < path; ++i)
            if (!gone[i]) out.push_back(std::move(base[i]));
        same_path.clear();
        for (; i < base.size() && base[i].path == path; ++i)
            if (!gone[i]) same_path.push_back(std::move(base[i]));
        for (; j < split.size() && split[j].path == path; ++j) lay_over(same_path, std::move(split[j]));
        for (auto& e : same_path) out.push_back(std::move(e));
    }
    for (; i < base.size(); ++i)
        if (!gone[i]) out.push_back(std::move(base[i]));
    return out;
}

std::vector<IndexEntry> gitlinks_of(std::vector<IndexEntry> all) {
    std::vector<IndexEntry> links;
    for (auto& e : all)
        if (is_gitlink(e.mode)) links.push_back(std::move(e));
    return links;
}

// The entries of a split index's own file: they are whole only without a shared index.
std::optional<std::vector<IndexEntry>> alone(Parsed parsed) {
    if (parsed.link)
        for (const auto& e : parsed.entries)
            if (e.path.empty()) return std::nullopt;
    return std::move(parsed.entries);
}

IndexRead read(const std::string& index_path, const std::string& git_dir, size_t hash_size, bool gitlinks_only) {
    using Entries = std::optional<std::vector<IndexEntry>>;
    if (hash_size != 20 && hash_size != 32) return Entries();
    auto file = file_bytes(index_path);
    if (!file) return std::move(file).take_error();
    if (!*file) return Entries();
    const Keep keep = gitlinks_only ? Keep::gitlinks : Keep::all;
    auto parsed = parse(**file, hash_size, keep);
    if (!parsed) return Entries();
    if (!parsed->link || parsed->link->shared.empty()) return alone(std::move(*parsed));
    auto shared_file = file_bytes(git_dir + "/sharedindex." + parsed->link->shared);
    if (!shared_file) return std::move(shared_file).take_error();
    if (!*shared_file) return Entries();
    auto shared = parse(**shared_file, hash_size, gitlinks_only ? Keep::gitlink_objects : Keep::all);
    if (!shared || shared->link) return Entries();
    auto all = merged(std::move(shared->entries), std::move(parsed->entries), *parsed->link);
    if (!all || !gitlinks_only) return all;
    return Entries(gitlinks_of(std::move(*all)));
}

}  // namespace

IndexRead read_index(const std::string& index_path, const std::string& git_dir, size_t hash_size) {
    return read(index_path, git_dir, hash_size, false);
}

IndexRead read_index_gitlinks(const std::string& index_path, const std::string& git_dir, size_t hash_size) {
    auto links = read(index_path, git_dir, hash_size, true);
    if (!links || !*links) return links;
    std::vector<IndexEntry> once;
    for (auto& e : **links)
        if (once.empty() || once.back().path != e.path) once.push_back(std::move(e));
    return std::optional<std::vector<IndexEntry>>(std::move(once));
}

std::optional<std::vector<IndexEntry>> parse_index_bytes(std::string_view bytes, size_t hash_size, bool gitlinks_only) {
    auto parsed = parse(bytes, hash_size, gitlinks_only ? Keep::gitlinks : Keep::all);
    if (!parsed) return std::nullopt;
    if (parsed->link && parsed->link->shared.empty()) return alone(std::move(*parsed));
    if (parsed->link) {
        // The link's bitmaps are walked as far as the split index's own entries go.
        const size_t bound = parsed->entries.size();
        auto none = [](size_t) {};
        if ((parsed->link->deleted && !ewah_each(*parsed->link->deleted, bound, none)) ||
            (parsed->link->replaced && !ewah_each(*parsed->link->replaced, bound, none)))
            return std::nullopt;
    }
    return std::move(parsed->entries);
}

std::optional<std::vector<IndexEntry>> merge_index_bytes(std::string_view split, std::string_view shared,
                                                         size_t hash_size) {
    auto parsed = parse(split, hash_size, Keep::all);
    if (!parsed || !parsed->link) return std::nullopt;
    auto base = parse(shared, hash_size, Keep::all);
    if (!base || base->link) return std::nullopt;
    return merged(std::move(base->entries), std::move(parsed->entries), *parsed->link);
}

}  // namespace marnel::git
