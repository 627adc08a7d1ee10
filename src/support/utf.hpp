// UTF-8 / UTF-16 helpers: validation, lossy decoding, Unicode White_Space and lower-casing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::utf {

bool is_valid_utf8(std::string_view s);
// Each invalid sequence becomes U+FFFD (maximal-subpart rule, as the usual lossy decoders do).
std::string lossy_utf8(std::string_view s);
// Little-endian UTF-16 bytes; false when a surrogate is unpaired. A trailing odd byte is dropped.
bool decode_utf16le(std::string_view bytes, std::string& out);
// Byte offset of the n-th character (or s.size()).
size_t char_offset(std::string_view s, size_t n);
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view s);
// Splits on runs of Unicode White_Space; the words are slices of the input.
std::vector<std::string_view> split_words(std::string_view s);
// Full Unicode lower-casing.
std::string to_lower(std::string_view s);
// Whether to_lower of s[0, i) and of s[i, end) together give to_lower(s): i falls between two
// characters whose lower case does not depend on what lies beyond them.
bool lower_case_splits_at(std::string_view s, size_t i);
// Decodes one code point at s[i], advancing i; returns U+FFFD for a bad byte.
char32_t next_char(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t c);
// Writes the UTF-8 form of c (at most 4 bytes) at out; gives its length.
size_t encode_utf8(char32_t c, char* out);
// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Two lower-case hexadecimal digits per byte.
inline std::string hex_lower(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace marnel::utf
