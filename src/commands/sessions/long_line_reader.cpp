// The JSON reader under the long-line readers: it pulls a line through its fill piece by piece,
// tells a LineWatcher of the members the store looks at as it meets them, and checks all the rest
// by the whole-line reader's rules, so a long line is taken or refused as a short one would be.
#include "commands/sessions/long_line.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "support/json.hpp"
#include "support/utf.hpp"

namespace marnel::sessions::detail {

namespace {

// Bytes that end a run of plain string content.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// The first byte from p on that ends a run of plain string content (a quote, a backslash, a
// control character, and with `ascii` any byte above 0x7F), or e when there is none: the bulk
// of a long line, looked at 16 bytes at a time.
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

// A JSON reader over bytes pulled piece by piece. Bytes that are not UTF-8 count as U+FFFD
// when lossy, as in the lossily decoded line: they never stand for a quote or a backslash, so
// only the characters that are kept need decoding. Otherwise they make the line no JSON.
class Reader {
public:
    Reader(const LineFill& fill, bool lossy) : fill_(fill), lossy_(lossy) {}

    bool line(LineWatcher& w) {
        skip_ws();
        if (get() != '{') return false;  // not JSON, or JSON but no object
        if (!object([&](const Word& k) { return member(k, w); })) return false;
        skip_ws();
        return !more();
    }

    // After the opening quote.
    bool rest_of_string(TextSink* sink) { return string_to(sink); }

private:
    bool member(const Word& k, LineWatcher& w) {
        if (k.is("sessionId")) {
            w.session_id();
            return value();
        }
        if (k.is("type")) return word_value([&](const Word* v) { w.type(v); });
        if (k.is("isMeta")) {
            if (peek() == 't') {
                ++p_;
                if (!word("rue")) return false;
                w.is_meta(true);
                return true;
            }
            w.is_meta(false);
            return value();
        }
        if (k.is("message")) return message(w);
        return value();
    }

    bool message(LineWatcher& w) {
        if (peek() != '{') {
            w.message(false);
            return value();
        }
        ++p_;
        w.message(true);
        return object([&](const Word& k) {
            if (k.is("role")) return word_value([&](const Word* v) { w.role(v); });
            if (k.is("content")) return content(w);
            if (k.is("model")) {
                if (peek() != '"') {
                    w.model_other();
                    return value();
                }
                ++p_;
                return string_to(w.model());
            }
            return value();
        });
    }

    bool content(LineWatcher& w) {
        int c = peek();
        if (c == '"') {
            ++p_;
            w.content(ContentKind::String);
            if (!string_to(w.text(false, offset()))) return false;
            w.text_end(offset());
            return true;
        }
        if (c != '[') {
            w.content(ContentKind::Other);
            return value();
        }
        ++p_;
        w.content(ContentKind::Array);
        return array([&] {
            if (peek() != '{') return value();
            ++p_;
            w.element();
            bool ok = object([&](const Word& k) {
                if (k.is("type")) return word_value([&](const Word* v) { w.element_type(v); });
                if (!k.is("text")) return value();
                if (peek() != '"') {
                    w.element_text_other();
                    return value();
                }
                ++p_;
                if (!string_to(w.text(true, offset()))) return false;
                w.text_end(offset());
                return true;
            });
            if (ok) w.element_end();
            return ok;
        });
    }

    // A value that matters only when it is a short string: `told` gets it, or null for any
    // other value.
    template <class Told>
    bool word_value(Told&& told) {
        if (peek() != '"') {
            told(nullptr);
            return value();
        }
        ++p_;
        Word v;
        if (!string([&](char32_t ch) { return v.add(ch); })) return false;
        told(&v);
        return true;
    }

    uint64_t offset() const { return base_ + static_cast<uint64_t>(p_ - piece_); }

    bool more() {
        if (p_ != e_) return true;
        if (end_) return false;
        base_ += static_cast<uint64_t>(e_ - piece_);
        const char* d = nullptr;
        size_t n = 0;
        while (fill_(d, n)) {
            if (n == 0) continue;
            piece_ = p_ = reinterpret_cast<const unsigned char*>(d);
            e_ = p_ + n;
            return true;
        }
        piece_ = p_ = e_ = nullptr;
        end_ = true;
        return false;
    }
    int peek() { return more() ? *p_ : -1; }
    int get() { return more() ? *p_++ : -1; }

    void skip_ws() {
        while (more()) {
            while (p_ != e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
            if (p_ != e_) return;
        }
    }

    bool word(const char* rest) {
        for (; *rest != '\0'; ++rest)
            if (get() != static_cast<unsigned char>(*rest)) return false;
        return true;
    }

    int hex4() {
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = utf::hex_digit(get());
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // After a backslash: the character the escape stands for (for "\u", its UTF-16 unit, which
    // may be half a surrogate pair), or -1 when it is no JSON escape.
    int32_t escape() {
        switch (get()) {
            case '"': return '"';
            case '\\': return '\\';
            case '/': return '/';
            case 'b': return 0x08;
            case 'f': return 0x0C;
            case 'n': return 0x0A;
            case 'r': return 0x0D;
            case 't': return 0x09;
            case 'u': return hex4();
            default: return -1;
        }
    }

    // One character from its first byte (taken). An invalid sequence is one U+FFFD covering
    // the longest prefix that could have begun a character, as the lossy decoder does; `bad`
    // says there was one.
    char32_t raw_char(unsigned char c, bool& bad) {
        if (c < 0x80) return c;
        int need;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t v;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            v = c & 0x1F;
        } else if (c == 0xE0) {
            need = 2;
            lo = 0xA0;
            v = c & 0x0F;
        } else if (c >= 0xE1 && c <= 0xEC) {
            need = 2;
            v = c & 0x0F;
        } else if (c == 0xED) {
            need = 2;
            hi = 0x9F;
            v = c & 0x0F;
        } else if (c >= 0xEE && c <= 0xEF) {
            need = 2;
            v = c & 0x0F;
        } else if (c == 0xF0) {
            need = 3;
            lo = 0x90;
            v = c & 0x07;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
            v = c & 0x07;
        } else if (c == 0xF4) {
            need = 3;
            hi = 0x8F;
            v = c & 0x07;
        } else {
            bad = true;
            return 0xFFFD;
        }
        for (int k = 1; k <= need; ++k) {
            int d = peek();
            int l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) {
                bad = true;
                return 0xFFFD;
            }
            ++p_;
            v = (v << 6) | static_cast<char32_t>(d & 0x3F);
        }
        return v;
    }

    // The characters a string gives from its next byte `c` (taken, not the closing quote) into
    // `out`: none (the first half of a surrogate pair, held until the next escape tells), one, or
    // two (U+FFFD for a half that found no partner, then the character after it), as the agent's
    // runtime shows half a pair. False when the string is no JSON.
    bool string_chars(int c, char32_t out[2], int& n) {
        n = 0;
        if (c == '\\') {
            const int32_t x = escape();
            if (x < 0) return false;
            const bool low = x >= 0xDC00 && x <= 0xDFFF;
            if (low && high_ >= 0) {
                out[n++] =
                    0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (static_cast<char32_t>(x) - 0xDC00);
                high_ = -1;
                return true;
            }
            held_half(out, n);
            if (x >= 0xD800 && x <= 0xDBFF) high_ = x;
            else out[n++] = low ? 0xFFFD : static_cast<char32_t>(x);
            return true;
        }
        if (c < 0x20) return false;
        bool bad = false;
        const char32_t ch = raw_char(static_cast<unsigned char>(c), bad);
        if (bad && !lossy_) return false;
        held_half(out, n);
        out[n++] = ch;
        return true;
    }
    // A first half still held, which nothing after it completes, as U+FFFD after `n` of `out`.
    static constexpr char32_t kHeldHalf = 0xFFFD;
    void held_half(char32_t out[2], int& n) {
        if (high_ < 0) return;
        out[n++] = kHeldHalf;
        high_ = -1;
    }
    void held_half(char* out, size_t& n) {
        if (high_ < 0) return;
        n += utf::encode_utf8(kHeldHalf, out + n);
        high_ = -1;
    }

    // The rest of a short string after its opening quote: each character goes to `take` until
    // it answers false, the rest is only checked. False when the string is no JSON.
    template <class Take>
    bool string(Take&& take) {
        high_ = -1;
        for (;;) {
            int c = get();
            if (c < 0) return false;
            if (c == '"') {
                if (high_ >= 0) take(kHeldHalf);
                high_ = -1;
                return true;
            }
            char32_t chs[2];
            int n = 0;
            if (!string_chars(c, chs, n)) return false;
            for (int k = 0; k < n; ++k)
                if (!take(chs[k])) return skip_string();
        }
    }

    // The rest of a text after its opening quote, to `sink` in pieces (none: only checked).
    bool string_to(TextSink* sink) {
        if (sink == nullptr) return skip_string();
        high_ = -1;
        char out[4096];
        size_t n = 0;
        char32_t chs[2];
        int count = 0;
        for (;;) {
            // Room for a held half, a run and two characters after it.
            if (n + 16 > sizeof out) {
                if (!sink->take(std::string_view(out, n))) return skip_string();
                n = 0;
            }
            if (!more()) return false;
            // A run of plain ASCII, as much as fits.
            const unsigned char* run = p_;
            const unsigned char* stop = p_ + std::min<size_t>(static_cast<size_t>(e_ - p_), sizeof out - 12 - n);
            p_ = plain_end(p_, stop, true);
            if (p_ != run) held_half(out, n);
            std::memcpy(out + n, run, static_cast<size_t>(p_ - run));
            n += static_cast<size_t>(p_ - run);
            if (p_ == e_ || p_ == stop) continue;
            int c = *p_++;
            if (c == '"') {
                held_half(out, n);
                if (n > 0) sink->take(std::string_view(out, n));
                return true;
            }
            if (!string_chars(c, chs, count)) return false;
            for (int k = 0; k < count; ++k) n += utf::encode_utf8(chs[k], out + n);
        }
    }

    // The bulk of a long line: string content checked at memory speed.
    bool skip_string() {
        for (;;) {
            p_ = plain_end(p_, e_, !lossy_);
            if (p_ == e_) {
                if (!more()) return false;
                continue;
            }
            unsigned char c = *p_++;
            if (c == '"') return true;
            if (c >= 0x80) {  // strict only: the sequence must be UTF-8
                bool bad = false;
                raw_char(c, bad);
                if (bad) return false;
                continue;
            }
            if (c != '\\' || escape() < 0) return false;
        }
    }
    // A number from its first character (taken): JSON's grammar. A value beyond a double's
    // range is a number all the same, as the agent's runtime and the whole-line reader take it.
    bool number(int c) {
        auto is_digit = [](int d) { return d >= '0' && d <= '9'; };
        if (c == '-') c = get();
        if (c >= '1' && c <= '9') {
            while (is_digit(peek())) ++p_;
        } else if (c != '0') {
            return false;
        }
        if (peek() == '.') {
            ++p_;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++p_;
        }
        return true;
    }

    // Any value, checked; its first character is next.
    bool value() {
        int c = get();
        switch (c) {
            case '{': return object([&](const Word&) { return value(); });
            case '[': return array([&] { return value(); });
            case '"': return skip_string();
            case 't': return word("rue");
            case 'f': return word("alse");
            case 'n': return word("ull");
            default: return number(c);
        }
    }

    // An object after its "{": each member's value goes to `member` with the key read.
    template <class Member>
    bool object(Member&& member) {
        if (++depth_ > json::kMaxDepth) return false;
        skip_ws();
        if (peek() == '}') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                if (get() != '"') return false;
                Word key;
                if (!string([&](char32_t ch) { return key.add(ch); })) return false;
                skip_ws();
                if (get() != ':') return false;
                skip_ws();
                if (!member(key)) return false;
                skip_ws();
                int c = get();
                if (c == '}') break;
                if (c != ',') return false;
            }
        }
        --depth_;
        return true;
    }

    // An array after its "[": `element` reads each element.
    template <class Element>
    bool array(Element&& element) {
        if (++depth_ > json::kMaxDepth) return false;
        skip_ws();
        if (peek() == ']') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                if (!element()) return false;
                skip_ws();
                int c = get();
                if (c == ']') break;
                if (c != ',') return false;
            }
        }
        --depth_;
        return true;
    }

    const LineFill& fill_;
    const bool lossy_;
    const unsigned char* piece_ = nullptr;
    const unsigned char* p_ = nullptr;
    const unsigned char* e_ = nullptr;
    uint64_t base_ = 0;  // offset in the line of piece_
    bool end_ = false;
    size_t depth_ = 0;
    int32_t high_ = -1;  // the first half of a surrogate pair the string being read holds for now
};

}  // namespace

bool read_long_line(const LineFill& fill, LineWatcher& watch, bool lossy) { return Reader(fill, lossy).line(watch); }

bool read_json_string(const LineFill& fill, TextSink& sink) { return Reader(fill, false).rest_of_string(&sink); }

}  // namespace marnel::sessions::detail
