#include "support/base64.hpp"

#include <cstdint>

namespace marnel {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void encode(std::string& out, std::string_view in, const char* abc, bool pad) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    const size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char* o = out.data() + start;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        o[0] = abc[v >> 18];
        o[1] = abc[(v >> 12) & 63];
        o[2] = abc[(v >> 6) & 63];
        o[3] = abc[v & 63];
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

void base64_append(std::string& out, std::string_view bytes) { encode(out, bytes, kStd, true); }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    encode(out, bytes, kStd, true);
    return out;
}

std::string base64url_nopad(std::string_view bytes) {
    std::string out;
    encode(out, bytes, kUrl, false);
    return out;
}

}  // namespace marnel
