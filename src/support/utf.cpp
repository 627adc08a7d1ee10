/*
 * Checks, decodes, encodes and scans UTF-8, and reads UTF-16 into it. Validation, lossy decoding
 * and next_char share seq_len, so they agree on which bytes form a character and how many a bad
 * sequence takes up. Trimming, word splitting and the lower-case split test walk the text through
 * next_char, which moves forward even over bad bytes, so their loops end on any input.
 * Lower-casing leaves ASCII text to a plain byte loop and hands the rest to ICU.
 */
#include "support/utf.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstring>

namespace marnel::utf {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid; `sub` receives the
// length of the maximal valid prefix (at least 1) so a lossy decoder can skip it as one U+FFFD.
size_t seq_len(std::string_view s, size_t i, size_t& sub) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    sub = 1;
    if (c < 0x80) return 1;
    // The first byte gives the number of bytes to follow and, for four values, a narrower range
    // for the second. E0 and F0 raise its lower bound to refuse overlong forms, ED lowers the
    // upper one to keep out surrogates, and F4 lowers it to stop at U+10FFFF. 80 to C1 and F5 to
    // FF start nothing.
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else return 0;
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char d = b(i + k);
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (d < l || d > h) return 0;
        // Counts the bytes that were good so far. For E2 82 41 the second byte fits and the third
        // does not: the result is 0 with sub 2, so a decoder replaces two bytes by one U+FFFD and
        // reads the "A" next.
        sub = k + 1;
    }
    return need + 1;
}

}  // namespace

// Transcripts run to megabytes of mostly ASCII text: skip ASCII eight bytes at a time.
static size_t skip_ascii(std::string_view s, size_t i) {
    while (i + 8 <= s.size()) {
        uint64_t w;
        // Copied rather than read through a cast pointer, since s.data() + i need not be aligned.
        // The mask only asks whether some byte has its top bit set, so byte order does not matter.
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    return i;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, sub;
    while (i < s.size()) {
        i = skip_ascii(s, i);
        if (i >= s.size()) break;
        // The skip stops at a block of eight that holds a non-ASCII byte, or with fewer than eight
        // left, so ASCII bytes may still come first; they are passed one at a time.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = seq_len(s, i, sub);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t i = 0, sub;
    while (i < s.size()) {
        size_t n = seq_len(s, i, sub);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += sub;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

// Expects a code point up to U+10FFFF that is no surrogate, and room for four bytes at out; no NUL
// is added. U+20AC takes the three-byte branch and gives E2 82 AC.
size_t encode_utf8(char32_t c, char* out) {
    auto b = [](char32_t x) { return static_cast<char>(x); };
    if (c < 0x80) {
        out[0] = b(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = b(0xC0 | (c >> 6));
        out[1] = b(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = b(0xE0 | (c >> 12));
        out[1] = b(0x80 | ((c >> 6) & 0x3F));
        out[2] = b(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = b(0xF0 | (c >> 18));
    out[1] = b(0x80 | ((c >> 12) & 0x3F));
    out[2] = b(0x80 | ((c >> 6) & 0x3F));
    out[3] = b(0x80 | (c & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t c) {
    char b[4];
    out.append(b, encode_utf8(c, b));
}

bool decode_utf16le(std::string_view bytes, std::string& out) {
    out.clear();
    size_t units = bytes.size() / 2;
    for (size_t k = 0; k < units; ++k) {
        auto u = [&](size_t j) {
            return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * j]) |
                                         (static_cast<unsigned char>(bytes[2 * j + 1]) << 8));
        };
        char16_t w = u(k);
        if (w >= 0xD800 && w <= 0xDBFF) {
            if (k + 1 >= units) return false;
            char16_t w2 = u(k + 1);
            if (w2 < 0xDC00 || w2 > 0xDFFF) return false;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra step of k then passes the second half. When a later unit
            // fails, out keeps what was decoded before it.
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(w) - 0xD800) << 10) + (w2 - 0xDC00));
            ++k;
        } else if (w >= 0xDC00 && w <= 0xDFFF) {
            return false;
        } else {
            append_utf8(out, w);
        }
    }
    return true;
}

// Needs i < s.size(), as the first byte is read without a test. i moves by at least one byte, also
// on a bad sequence, which callers rely on to finish.
char32_t next_char(std::string_view s, size_t& i) {
    size_t sub;
    size_t n = seq_len(s, i, sub);
    if (n == 0) {
        i += sub;
        return 0xFFFD;
    }
    auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    char32_t c;
    switch (n) {
        case 1: c = b(0); break;
        case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        default: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    i += n;
    return c;
}

size_t char_offset(std::string_view s, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) return i;
            ++seen;
        }
    }
    return s.size();
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t j = start;
        if (!is_white_space(next_char(s, j))) break;
        start = j;
    }
    size_t end = start;
    size_t i = start;
    while (i < s.size()) {
        size_t j = i;
        char32_t c = next_char(s, j);
        // The end is found going forward, since next_char decodes in that direction only: it moves
        // past each character that is not white space and so rests after the last one. " a b "
        // gives start 1 and end 4. For blank text start is already s.size(), and the slice is
        // empty.
        if (!is_white_space(c)) end = j;
        i = j;
    }
    return s.substr(start, end - start);
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    // npos means that no word is open. The first character that is not white space sets the start,
    // and the next white space closes the word, so a run of spaces adds no empty words.
    size_t i = 0, word_start = std::string_view::npos;
    while (i < s.size()) {
        size_t j = i;
        char32_t c = next_char(s, j);
        if (is_white_space(c)) {
            if (word_start != std::string_view::npos) {
                words.push_back(s.substr(word_start, i - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = i;
        }
        i = j;
    }
    if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
    return words;
}

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    std::string out;
    if (ascii) {
        out.assign(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same whatever the user's language; under Turkish rules
    // "I" would become a dotless i.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

namespace {

// A character whose lower case does not depend on its neighbours, nor that of a neighbour on it.
// Only the capital sigma's lower case depends on its neighbours (the final form at the end of a
// word), and the characters it looks past are the case-ignorable ones.
bool lower_case_stops_at(char32_t c) {
    // ICU is asked once for each ASCII character, on the first call; after that ASCII text costs
    // only a table look-up.
    static const auto ascii = [] {
        std::array<bool, 128> t{};
        for (char32_t a = 0; a < 128; ++a) t[a] = !u_hasBinaryProperty(static_cast<UChar32>(a), UCHAR_CASE_IGNORABLE);
        return t;
    }();
    if (c < 128) return ascii[c];
    return c != 0x3A3 && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

}  // namespace

bool lower_case_splits_at(std::string_view s, size_t i) {
    // At either end one part is empty and the other is the whole text, so the split changes
    // nothing.
    if (i == 0 || i >= s.size()) return true;
    auto cont = [&](size_t k) { return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    if (cont(i)) return false;
    size_t b = i - 1;
    while (b > 0 && cont(b)) --b;
    // Decoding again from the byte found by stepping back shows whether one character ends exactly
    // at i; in malformed text it may end sooner.
    size_t j = b;
    char32_t before = next_char(s, j);
    if (j != i) return false;  // not a whole character before i
    j = i;
    char32_t after = next_char(s, j);
    // Both sides must be free of context. "ab" splits at 1, but "a.b" does not: the full stop is
    // case-ignorable, so a sigma beyond it could depend on the letter before it.
    return lower_case_stops_at(before) && lower_case_stops_at(after);
}

}  // namespace marnel::utf
