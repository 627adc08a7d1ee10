#include "support/record_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "support/pages.hpp"
#include "support/utf.hpp"

namespace marnel::rec::text {

namespace {

// Bytes a character takes inside a JSON string, as the tree's writer escapes it: the short
// escapes, \u00xx for the other control characters, itself for everything else.
constexpr std::array<uint8_t, 256> kWidth = [] {
    std::array<uint8_t, 256> w{};
    for (auto& x : w) x = 1;
    for (int c = 0; c < 0x20; ++c) w[c] = 6;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) w[c] = 2;
    return w;
}();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Flags (in each byte's high bit) the bytes of eight that need an escape and, with `high`,
// those outside ASCII.
inline uint64_t flags(uint64_t x, uint64_t high) {
    uint64_t control = (x - kOnes * 0x20) & ~x;
    uint64_t quote = x ^ (kOnes * '"');
    uint64_t backslash = x ^ (kOnes * '\\');
    return (control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (x & high)) & kHighs;
}

// The offset of the first byte at or after `i` that needs an escape (or, with `high`, is
// outside ASCII), or s.size().
inline size_t next_flagged(std::string_view s, size_t i, uint64_t high) {
    const char* p = s.data();
    size_t n = s.size();
    while (i + 8 <= n) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        if (flags(x, high) != 0) break;
        i += 8;
    }
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (kWidth[c] != 1 || (high && c >= 0x80)) return i;
    }
    return n;
}

}  // namespace

std::string quoted_by_tree(std::string_view s) { return json::compact(json::Ordered(std::string(s))); }

size_t escaped_size(std::string_view s) {
    size_t size = s.size();
    for (size_t i = next_flagged(s, 0, 0); i < s.size(); i = next_flagged(s, i + 1, 0))
        size += kWidth[static_cast<unsigned char>(s[i])] - 1;
    return size;
}

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t from = 0;
    for (size_t i = next_flagged(s, 0, 0); i < s.size(); i = next_flagged(s, from, 0)) {
        out.append(s.substr(from, i - from));
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(u, 6);
            }
        }
        from = i + 1;
    }
    out.append(s.substr(from));
}

void Measure::string(std::string_view s) {
    size_t size = s.size() + 2;
    uint64_t high = kHighs;  // until the first byte outside ASCII, which sends it to the check
    for (size_t i = next_flagged(s, 0, high); i < s.size(); i = next_flagged(s, i + 1, high)) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (!utf::is_valid_utf8(s.substr(i))) {
                all_utf8 = false;
                n += quoted_by_tree(s).size();
                return;
            }
            high = 0;
        }
        size += kWidth[c] - 1;
    }
    n += size;
}

void Write::string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (check_utf8 && !utf::is_valid_utf8(s)) {
        put(std::string_view(quoted_by_tree(s)));
        return;
    }
    put('"');
    size_t from = 0;
    for (size_t i = next_flagged(s, 0, 0); i < s.size(); i = next_flagged(s, from, 0)) {
        put(s.substr(from, i - from));
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': put("\\\""); break;
            case '\\': put("\\\\"); break;
            case '\b': put("\\b"); break;
            case '\f': put("\\f"); break;
            case '\n': put("\\n"); break;
            case '\r': put("\\r"); break;
            case '\t': put("\\t"); break;
            default: {
                char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                put(std::string_view(u, 6));
            }
        }
        from = i + 1;
    }
    put(s.substr(from));
    put('"');
}

bool Write::make_room(size_t n) {
    if (spill == nullptr) overrun();
    flush();
    return n <= static_cast<size_t>(end - at);
}

void Write::flush() {
    if (spill == nullptr || at == begin) return;
    spill->append(begin, static_cast<size_t>(at - begin));
    at = begin;
}

void Write::overrun() { throw std::logic_error("the JSON text outgrew its measured size"); }

void Spill::append(const char* p, size_t n) {
    // A stretch of pages at a time, never past the room.
    constexpr size_t kAhead = 1 << 20;
    if (out_.data() != room_) {
        room_ = out_.data();
        ready_ = out_.size();  // a new room: what was copied into it is in
    }
    size_t need = out_.size() + n;
    if (need > ready_ && need <= out_.capacity()) {
        size_t upto = std::min(out_.capacity(), std::max(need, ready_ + kAhead));
        populate(out_.data() + ready_, upto - ready_);
        ready_ = upto;
    }
    out_.append(p, n);
}

}  // namespace marnel::rec::text
