#include "commands/git/index_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/fd.hpp"

namespace marnel::git {

namespace {

// The file's bytes, mapped; empty when it cannot be read.
class Mapped {
public:
    explicit Mapped(const std::string& path) {
        Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
        void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, f.get(), 0);
        if (at == MAP_FAILED) return;
        data_ = static_cast<const unsigned char*>(at);
        size_ = static_cast<size_t>(st.st_size);
    }
    ~Mapped() {
        if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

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

constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kStageMask = 0x3000;
constexpr uint16_t kNameMask = 0x0FFF;
constexpr uint16_t kSkipWorktree = 0x4000;  // of the extended flags
constexpr uint16_t kIntentToAdd = 0x2000;
constexpr uint16_t kKnownExtended = kSkipWorktree | kIntentToAdd;
constexpr size_t kStatBytes = 40;  // times, device, inode, mode, owner, group, size

// The bits set in one of git's EWAH bitmaps, in order; none when it is damaged. `at` moves past it.
std::optional<std::vector<size_t>> ewah_bits(const unsigned char*& at, const unsigned char* end) {
    if (end - at < 8) return std::nullopt;
    const uint32_t words = be32(at + 4);
    at += 8;
    if (static_cast<uint64_t>(end - at) < uint64_t{words} * 8 + 4) return std::nullopt;
    const unsigned char* word = at;
    at += static_cast<size_t>(words) * 8 + 4;
    std::vector<size_t> bits;
    size_t pos = 0;
    for (uint32_t i = 0; i < words;) {
        const uint64_t marker = be64(word + static_cast<size_t>(i) * 8);
        ++i;
        const uint64_t run = (marker >> 1) & 0xFFFFFFFFull;
        const uint64_t literals = marker >> 33;
        if (marker & 1) {
            if (run > (uint64_t{1} << 26)) return std::nullopt;  // far beyond any index
            for (uint64_t k = 0; k < run * 64; ++k) bits.push_back(pos++);
        } else {
            pos += static_cast<size_t>(run) * 64;
        }
        if (literals > words - i) return std::nullopt;
        for (uint64_t k = 0; k < literals; ++k, ++i) {
            const uint64_t w = be64(word + static_cast<size_t>(i) * 8);
            for (int c = 0; c < 64; ++c, ++pos)
                if (w & (uint64_t{1} << c)) bits.push_back(pos);
        }
    }
    return bits;
}

// A split index's link to its shared index.
struct Link {
    std::string shared;  // the shared index's name, hexadecimal; empty: none
    std::vector<size_t> deleted, replaced;
};

struct Parsed {
    std::vector<IndexEntry> entries;
    std::optional<Link> link;
};

// One index file. With `gitlinks_only` only gitlink entries are kept, unless the file turns out
// to be a split index (its entries are then all needed).
std::optional<Parsed> parse(const Mapped& file, size_t hash_size, bool gitlinks_only) {
    const unsigned char* p = file.data();
    const size_t size = file.size();
    if (!p || size < 12 + hash_size || std::memcmp(p, "DIRC", 4) != 0) return std::nullopt;
    const uint32_t version = be32(p + 4);
    if (version < 2 || version > 4) return std::nullopt;
    const uint32_t count = be32(p + 8);
    const unsigned char* const end = p + size - hash_size;  // the checksum follows the rest
    const unsigned char* at = p + 12;
    Parsed out;
    std::string previous;  // version 4 names each path from the one before
    const bool all_needed = !gitlinks_only;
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
        if (path.empty() && !all_needed) return parse(file, hash_size, false);
        if (all_needed || mode == kGitlinkMode) {
            IndexEntry e;
            e.path = std::string(path);
            e.mode = mode;
            e.object = hex(at + kStatBytes, hash_size);
            e.stage = (flags & kStageMask) >> 12;
            e.skip_worktree = extended & kSkipWorktree;
            e.intent_to_add = extended & kIntentToAdd;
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
                auto deleted = ewah_bits(bits, bits_end);
                if (!deleted) return std::nullopt;
                auto replaced = ewah_bits(bits, bits_end);
                if (!replaced) return std::nullopt;
                link.deleted = std::move(*deleted);
                link.replaced = std::move(*replaced);
            }
            out.link = std::move(link);
        } else if (std::memcmp(sig, "sdir", 4) != 0 && sig[0] >= 'a' && sig[0] <= 'z') {
            return std::nullopt;
        }
    }
    if (out.link && !all_needed) return parse(file, hash_size, false);
    out.entries = std::move(kept);
    return out;
}

bool before(const IndexEntry& a, const IndexEntry& b) {
    if (int c = a.path.compare(b.path)) return c < 0;
    return a.stage < b.stage;
}

// The entries of a split index laid over those of its shared index, as git merges them.
std::optional<std::vector<IndexEntry>> merged(std::vector<IndexEntry> base, std::vector<IndexEntry> split,
                                              const Link& link) {
    size_t replacements = 0;
    for (size_t pos : link.replaced) {
        if (pos >= base.size() || replacements >= split.size() || !split[replacements].path.empty())
            return std::nullopt;
        IndexEntry& into = base[pos];
        IndexEntry& from = split[replacements++];
        from.path = std::move(into.path);
        into = std::move(from);
    }
    std::vector<bool> gone(base.size(), false);
    for (size_t pos : link.deleted) {
        if (pos >= base.size()) return std::nullopt;
        gone[pos] = true;
    }
    std::vector<IndexEntry> out;
    out.reserve(base.size() + split.size() - replacements);
    for (size_t i = 0; i < base.size(); ++i)
        if (!gone[i]) out.push_back(std::move(base[i]));
    for (size_t i = replacements; i < split.size(); ++i) {
        IndexEntry& e = split[i];
        if (e.path.empty()) return std::nullopt;
        auto at = std::lower_bound(out.begin(), out.end(), e, before);
        if (at != out.end() && at->path == e.path && at->stage == e.stage) {
            *at = std::move(e);
            continue;
        }
        // A merged entry takes the place of the path's unmerged stages.
        if (e.stage == 0) {
            auto last = at;
            while (last != out.end() && last->path == e.path) ++last;
            at = out.erase(at, last);
        }
        out.insert(at, std::move(e));
    }
    return out;
}

std::optional<std::vector<IndexEntry>> read(const std::string& index_path, const std::string& git_dir, size_t hash_size,
                                            bool gitlinks_only) {
    if (hash_size != 20 && hash_size != 32) return std::nullopt;
    Mapped file(index_path);
    auto parsed = parse(file, hash_size, gitlinks_only);
    if (!parsed) return std::nullopt;
    if (!parsed->link || parsed->link->shared.empty()) {
        if (parsed->link)
            for (const auto& e : parsed->entries)
                if (e.path.empty()) return std::nullopt;
        return std::move(parsed->entries);
    }
    Mapped shared_file(git_dir + "/sharedindex." + parsed->link->shared);
    auto shared = parse(shared_file, hash_size, false);
    if (!shared || shared->link) return std::nullopt;
    auto all = merged(std::move(shared->entries), std::move(parsed->entries), *parsed->link);
    if (!all || !gitlinks_only) return all;
    std::vector<IndexEntry> links;
    for (auto& e : *all)
        if (e.mode == kGitlinkMode) links.push_back(std::move(e));
    return links;
}

}  // namespace

std::optional<std::vector<IndexEntry>> read_index(const std::string& index_path, const std::string& git_dir,
                                                  size_t hash_size) {
    return read(index_path, git_dir, hash_size, false);
}

std::optional<std::vector<IndexEntry>> read_index_gitlinks(const std::string& index_path, const std::string& git_dir,
                                                           size_t hash_size) {
    auto links = read(index_path, git_dir, hash_size, true);
    if (!links) return links;
    std::vector<IndexEntry> once;
    for (auto& e : *links)
        if (once.empty() || once.back().path != e.path) once.push_back(std::move(e));
    return once;
}

}  // namespace marnel::git
