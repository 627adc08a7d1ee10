// The grammar of JSON as the agent's runtime reads it, over a byte source that may come whole or
// in pieces: white space, literals, numbers and their value, string content (escapes, UTF-16
// pairs with a lone half shown as U+FFFD, UTF-8 checked or decoded lossily) and the depth limit.
// The tree reader and the streamed transcript reader are both built on it, so a rule is written
// once and every reader of the agent's files keeps it alike.
#pragma once
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "support/json.hpp"
#include "support/utf.hpp"

namespace marnel::json::grammar {

// A byte source has the bytes at hand in [p, e); more() makes p != e, taking the next piece once
// these are used up, and is false at the end; offset() is where p stands in the whole text.
// kWhole says the text is one piece, so a run of bytes is never cut by a piece's end.
struct Span {
    static constexpr bool kWhole = true;
    const unsigned char* b;
    const unsigned char* p;
    const unsigned char* e;
    explicit Span(std::string_view t) : b(reinterpret_cast<const unsigned char*>(t.data())), p(b), e(b + t.size()) {}
    bool more() const { return p != e; }
    uint64_t offset() const { return static_cast<uint64_t>(p - b); }
};

template <class S>
inline int peek(S& s) {
    return s.more() ? *s.p : -1;
}
template <class S>
inline int get(S& s) {
    return s.more() ? *s.p++ : -1;
}
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_high(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr char32_t join_pair(int32_t high, int32_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}
// What half a surrogate pair shows as.
inline constexpr char32_t kHalf = 0xFFFD;

// Why a read stopped, and the offset its message names (the tree reader's " at line L column C").
enum class Kind : uint8_t {
    None,
    Eof,
    ExpectedIdent,
    InvalidNumber,
    InvalidEscape,
    LoneSurrogate,   // the strict reader only
    EndOfHexEscape,  // the strict reader only: a first half with no second after it
    Control,
    InvalidUnicode,
};
struct Fault {
    Kind kind = Kind::None;
    uint64_t at = 0;
    bool ok() const { return kind == Kind::None; }
};

template <class S>
inline void skip_ws(S& s) {
    while (s.more()) {
        while (s.p != s.e && (*s.p == ' ' || *s.p == '\t' || *s.p == '\n' || *s.p == '\r')) ++s.p;
        if (s.p != s.e) return;
    }
}

// The rest of a literal ("true", "false", "null") after its first byte, which is taken.
template <class S>
inline Fault literal(S& s, std::string_view rest) {
    for (char c : rest) {
        int x = peek(s);
        if (x < 0) return {Kind::Eof, s.offset()};
        if (x != static_cast<unsigned char>(c)) return {Kind::ExpectedIdent, s.offset() + 1};
        ++s.p;
    }
    return {};
}

// Nesting: an array or object may open while fewer than kMaxDepth are open around it.
inline bool may_open(size_t open) { return open < kMaxDepth; }

// A number from its first byte ("-" or a digit, not taken yet), by JSON's grammar.
template <class S>
inline Fault scan_number(S& s) {
    auto bad = [&]() -> Fault {
        return peek(s) < 0 ? Fault{Kind::Eof, s.offset()} : Fault{Kind::InvalidNumber, s.offset() + 1};
    };
    auto digits = [&] {
        while (s.more() && is_digit(*s.p)) ++s.p;
    };
    if (peek(s) == '-') ++s.p;
    const int c = peek(s);
    if (c == '0') {
        ++s.p;
        if (is_digit(peek(s))) return {Kind::InvalidNumber, s.offset() + 1};
    } else if (is_digit(c)) {
        digits();
    } else {
        return bad();
    }
    if (peek(s) == '.') {
        ++s.p;
        if (!is_digit(peek(s))) return bad();
        digits();
    }
    if (peek(s) == 'e' || peek(s) == 'E') {
        ++s.p;
        if (peek(s) == '+' || peek(s) == '-') ++s.p;
        if (!is_digit(peek(s))) return bad();
        digits();
    }
    return {};
}

// A number's value from its text (as scan_number took it). A whole number without fraction or
// exponent is UInt, or Int when negative, while 64 bits hold it ("-0" is the float -0.0); every
// other is Float. Beyond a double's range it is plus or minus infinity, which only the agent's
// reader takes (false for the strict one); an underflow reads as zero.
struct Number {
    Node::Kind kind = Node::Kind::Float;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
};
inline bool number_value(std::string_view txt, bool agent, Number& n) {
    const bool neg = !txt.empty() && txt[0] == '-';
    if (txt.find_first_of(".eE") == std::string_view::npos) {
        std::string_view digits = neg ? txt.substr(1) : txt;
        uint64_t u = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) {
            if (!neg) {
                n.kind = Node::Kind::UInt;
                n.u = u;
                return true;
            }
            if (u != 0 && u <= static_cast<uint64_t>(INT64_MAX) + 1) {
                n.kind = Node::Kind::Int;
                n.i = (u == static_cast<uint64_t>(INT64_MAX) + 1) ? INT64_MIN : -static_cast<int64_t>(u);
                return true;
            }
        }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(txt.data(), txt.data() + txt.size(), d);
    if (ec == std::errc::result_out_of_range || !std::isfinite(d)) {
        // Out of range with a negative exponent is an underflow, which reads as zero.
        size_t e = txt.find_first_of("eE");
        bool underflow = e != std::string_view::npos && e + 1 < txt.size() && txt[e + 1] == '-';
        if (underflow) d = neg ? -0.0 : 0.0;
        else if (agent) d = neg ? -HUGE_VAL : HUGE_VAL;
        else return false;
    }
    n.kind = Node::Kind::Float;
    n.f = d;
    return true;
}

// Bytes that end a run of plain string content.
inline constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// The first byte from p on that ends a run of plain string content (a quote, a backslash, a
// control character, and with `ascii` any byte above 0x7F), or e when there is none: the bulk of
// a long text, looked at 16 bytes at a time.
inline const unsigned char* plain_end(const unsigned char* p, const unsigned char* e, bool ascii) {
#if defined(__x86_64__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    for (; e - p >= 16; p += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                    _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
        int mask = _mm_movemask_epi8(stop) | (ascii ? _mm_movemask_epi8(x) : 0);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != e && !kStringStop[*p] && (!ascii || *p < 0x80)) ++p;
    return p;
}

// The length of the escape at `p` (its backslash), 2 or 6, when it stands for one character that
// is no half of a surrogate pair; 0 for any other. Reads up to 6 bytes from `p`.
inline int plain_escape(const unsigned char* p) {
    const unsigned char c = p[1];
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') return 2;
    if (c != 'u') return 0;
    int32_t unit = 0;
    for (int k = 2; k < 6; ++k) {
        const int d = utf::hex_digit(p[k]);
        if (d < 0) return 0;
        unit = unit * 16 + d;
    }
    return is_high(unit) || is_low(unit) ? 0 : 6;
}

// Passes over string content of which nothing more is wanted (it is only checked), as far as it
// can tell alone that the content is sound: plain bytes (with `ascii`, only those below 0x80) and
// the escapes of one character that is no half of a surrogate pair. It stops at the closing
// quote or at anything else (a control byte, another byte above 0x7F, a surrogate's escape, a
// bad escape, one cut by the end of the bytes at hand), which string_body then reads as always.
// A long text past what an answer shows costs one look at each byte: 64 bytes are looked at
// together, and the escapes among them are passed without looking at those bytes again.
template <class S>
inline void pass_checked(S& s, bool ascii) {
    const unsigned char* p = s.p;
    const unsigned char* const e = s.e;
#if defined(__x86_64__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    auto stops = [&](const unsigned char* q) -> uint64_t {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                    _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
        return static_cast<uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(stop) | (ascii ? _mm_movemask_epi8(x) : 0)));
    };
    // An escape that begins in the 64 bytes may reach 5 bytes past them.
    while (e - p >= 64 + 6) {
        uint64_t m = stops(p) | stops(p + 16) << 16 | stops(p + 32) << 32 | stops(p + 48) << 48;
        const unsigned char* next = p + 64;
        while (m != 0) {
            const unsigned char* q = p + __builtin_ctzll(m);
            const int n = *q == '\\' ? plain_escape(q) : 0;
            if (n == 0) {
                s.p = q;
                return;
            }
            q += n;
            if (q >= p + 64) {
                next = q;
                break;
            }
            m &= ~uint64_t{0} << (q - p);
        }
        p = next;
    }
#endif
    for (;;) {
        p = plain_end(p, e, ascii);
        if (e - p < 6 || *p != '\\') break;
        const int n = plain_escape(p);
        if (n == 0) break;
        p += n;
    }
    s.p = p;
}

// One character from its first byte `c` (taken, above 0x7F). An invalid sequence is one U+FFFD
// covering the longest prefix that could have begun a character, as the lossy decoder does;
// `bad` says there was one.
template <class S>
inline char32_t utf8_char(S& s, unsigned char c, bool& bad) {
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        v = c & 0x07;
    } else {
        bad = true;
        return 0xFFFD;
    }
    for (int k = 1; k <= need; ++k) {
        int d = peek(s);
        int l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            bad = true;
            return 0xFFFD;
        }
        ++s.p;
        v = (v << 6) | static_cast<char32_t>(d & 0x3F);
    }
    return v;
}

// One escape after its backslash (taken): the character it stands for, for "\u" its UTF-16
// unit, which may be half a surrogate pair.
template <class S>
inline Fault escape(S& s, int32_t& unit) {
    const int e = get(s);
    switch (e) {
        case '"': unit = '"'; return {};
        case '\\': unit = '\\'; return {};
        case '/': unit = '/'; return {};
        case 'b': unit = 0x08; return {};
        case 'f': unit = 0x0C; return {};
        case 'n': unit = 0x0A; return {};
        case 'r': unit = 0x0D; return {};
        case 't': unit = 0x09; return {};
        case 'u': {
            unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int c = get(s);
                if (c < 0) return {Kind::Eof, s.offset()};
                const int d = utf::hex_digit(c);
                if (d < 0) return {Kind::InvalidEscape, s.offset()};
                unit = unit * 16 + d;
            }
            return {};
        }
        case -1: return {Kind::Eof, s.offset()};
        default: return {Kind::InvalidEscape, s.offset()};
    }
}

// How a string is read. `agent`: half a surrogate pair shows as U+FFFD (the strict reader
// refuses it). `lossy`: bytes that are not UTF-8 count as U+FFFD, as in a text decoded lossily
// first; otherwise they make the string no JSON.
struct Rules {
    bool agent = true;
    bool lossy = false;
};

// What a string's characters go to, as a class with two members that answer false once nothing
// more of the string is wanted (the rest is still checked):
//   bool run(const unsigned char* p, size_t n)  plain bytes: ASCII, or with a whole source and
//                                               strict UTF-8 any UTF-8 (already checked)
//   bool ch(char32_t c)                         one character, escapes decoded
// A null sink only checks the string.
//
// The rest of a string after its opening quote, up to and with its closing quote. `half` is set
// when a half pair was shown as U+FFFD. A string with bytes that are not UTF-8 (strict) is
// refused at its closing quote.
template <class S, class Sink>
Fault string_body(S& s, Rules r, Sink* out, bool& half) {
    int32_t high = -1;      // a first half, held until what follows tells whether it is paired
    uint64_t high_end = 0;  // where its escape ended
    bool bad = false;
    bool want = out != nullptr;
    const bool check_runs = S::kWhole && !r.lossy;  // a run is whole: check it as it stands
    auto put = [&](char32_t c) {
        if (want && !out->ch(c)) want = false;
    };
    // The held half, when what follows is not its second half.
    auto unpaired = [&]() -> bool {
        if (high < 0) return true;
        if (!r.agent) return false;
        high = -1;
        half = true;
        put(kHalf);
        return true;
    };
    for (;;) {
        if (!s.more()) return {Kind::Eof, s.offset()};
        // What is no longer wanted is only checked, and with no half pair held the quick pass
        // checks it as this loop would.
        if (!want && high < 0 && r.agent) {
            pass_checked(s, !r.lossy);
            if (!s.more()) return {Kind::Eof, s.offset()};
        }
        const unsigned char* run = s.p;
        s.p = plain_end(s.p, s.e, check_runs ? false : (want || !r.lossy));
        if (s.p != run) {
            if (!unpaired()) return {Kind::EndOfHexEscape, high_end};
            const size_t n = static_cast<size_t>(s.p - run);
            if (check_runs && !bad && !utf::is_valid_utf8({reinterpret_cast<const char*>(run), n})) bad = true;
            if (want && !out->run(run, n)) want = false;
        }
        if (s.p == s.e) continue;
        const uint64_t at = s.offset();
        const unsigned char c = *s.p++;
        if (c == '"') {
            if (!unpaired()) return {Kind::EndOfHexEscape, high_end};
            if (bad && !r.lossy) return {Kind::InvalidUnicode, s.offset()};
            return {};
        }
        if (c == '\\') {
            if (high >= 0 && !r.agent && peek(s) != 'u') return {Kind::EndOfHexEscape, high_end};
            int32_t u;
            if (Fault f = escape(s, u); !f.ok()) return f;
            if (high >= 0 && is_low(u)) {
                put(join_pair(high, u));
                high = -1;
                continue;
            }
            if (!unpaired()) return {Kind::LoneSurrogate, s.offset()};
            if (is_high(u)) {
                high = u;
                high_end = s.offset();
            } else if (is_low(u)) {
                if (!r.agent) return {Kind::LoneSurrogate, s.offset()};
                half = true;
                put(kHalf);
            } else {
                put(static_cast<char32_t>(u));
            }
            continue;
        }
        if (!unpaired()) return {Kind::EndOfHexEscape, high_end};
        if (c < 0x20) return {Kind::Control, at + 1};
        bool b = false;
        const char32_t ch = utf8_char(s, c, b);
        bad = bad || b;
        put(ch);
    }
}

}  // namespace marnel::json::grammar
