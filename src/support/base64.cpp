#include "support/base64.hpp"

#include <cstdint>
#include <cstring>

namespace marnel {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of every 12-bit group, so three bytes take two look-ups: terminal output to
// a remote client goes through here at tens of megabytes a second.
struct Pairs {
    char c[4096][2];
    explicit constexpr Pairs(const char* abc) : c{} {
        for (int v = 0; v < 4096; ++v) {
            c[v][0] = abc[v >> 6];
            c[v][1] = abc[v & 63];
        }
    }
};

constexpr Pairs kStdPairs(kStd);
constexpr Pairs kUrlPairs(kUrl);

void encode(std::string& out, std::string_view in, const char* abc, const Pairs& pairs, bool pad) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    const size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char* o = out.data() + start;
    size_t i = 0;
    // Six bytes at a time from one eight-byte load, eight characters in one store.
    for (; i + 8 <= n; i += 6) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        x = __builtin_bswap64(x);
        uint16_t two[4];
        std::memcpy(&two[0], pairs.c[(x >> 52) & 0xfff], 2);
        std::memcpy(&two[1], pairs.c[(x >> 40) & 0xfff], 2);
        std::memcpy(&two[2], pairs.c[(x >> 28) & 0xfff], 2);
        std::memcpy(&two[3], pairs.c[(x >> 16) & 0xfff], 2);
        uint64_t w = uint64_t(two[0]) | uint64_t(two[1]) << 16 | uint64_t(two[2]) << 32 | uint64_t(two[3]) << 48;
        std::memcpy(o, &w, 8);  // little-endian: the first pair at the lowest address
        o += 8;
    }
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        std::memcpy(o, pairs.c[v >> 12], 2);
        std::memcpy(o + 2, pairs.c[v & 0xfff], 2);
        o += 4;
    }
    size_t rest = n - i;
    if (rest == 0) return;
    uint32_t v = uint32_t(p[i]) << 16;
    if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
    o[0] = abc[v >> 18];
    o[1] = abc[(v >> 12) & 63];
    o[2] = rest == 2 ? abc[(v >> 6) & 63] : '=';
    o[3] = '=';
    if (!pad) out.resize(out.size() - (rest == 2 ? 1 : 2));
}

}  // namespace

void base64_append(std::string& out, std::string_view bytes) { encode(out, bytes, kStd, kStdPairs, true); }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    encode(out, bytes, kStd, kStdPairs, true);
    return out;
}

std::string base64url_nopad(std::string_view bytes) {
    std::string out;
    encode(out, bytes, kUrl, kUrlPairs, false);
    return out;
}

}  // namespace marnel
