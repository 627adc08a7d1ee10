/*
 * Percent-codes text byte by byte with no view of characters or URL structure, so the caller names
 * the bytes to refuse or keep.
 */
#include "support/percent.hpp"

#include "support/utf.hpp"

namespace marnel {

std::optional<std::string> percent_decode(std::string_view s, std::string_view refused) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A "%" needs two more bytes, so "%4" at the end fails.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = utf::hex_digit(s[i + 1]), lo = utf::hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        // Only decoded bytes are tested; the same byte written plainly has already been copied
        // above.
        if (refused.find(c) != std::string_view::npos) return std::nullopt;
        out.push_back(c);
        // Skipping both digits means a decoded "%" is not scanned again: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

std::string percent_encode(std::string_view text, std::string_view also_kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned bytes keep the shift inside kHex: 0xC3 gives 12 and 3, hence "%C3".
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~' || also_kept.find(static_cast<char>(ch)) != std::string_view::npos) {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(kHex[ch >> 4]);
            out.push_back(kHex[ch & 15]);
        }
    }
    return out;
}

}  // namespace marnel
