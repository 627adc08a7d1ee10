#include "commands/sessions_long_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "support/json.hpp"
#include "support/utf.hpp"

namespace marnel::sessions::detail {

namespace {

constexpr size_t kReplyChars = 100;

// A text with its leading white space dropped, kept only as far as the reply can show it.
struct TrimmedHead {
    std::string head;  // at most kReplyChars characters
    size_t chars = 0;
    bool started = false;  // something besides white space came
    bool more = false;     // something besides white space came after the first kReplyChars

    // False once later characters cannot change the reply.
    bool add(char32_t c) {
        bool ws = utf::is_white_space(c);
        if (!started) {
            if (ws) return true;
            started = true;
        }
        if (chars < kReplyChars) {
            utf::append_utf8(head, c);
            ++chars;
            return true;
        }
        if (ws) return true;
        more = true;
        return false;
    }

    // The trimmed text cut as truncate_with_ellipsis cuts it; none when it is empty.
    std::optional<std::string> reply() const {
        if (more) return std::string(head, 0, utf::char_offset(head, kReplyChars - 3)) + "...";
        std::string_view t = utf::trim_white_space(head);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    }
};

// A key or a short value, kept only while it can still equal one of the names looked for.
struct Word {
    char buf[16];
    size_t n = 0;
    bool over = false;

    bool add(char32_t c) {
        if (c >= 0x80 || n == sizeof buf) {
            over = true;
            return false;
        }
        buf[n++] = static_cast<char>(c);
        return true;
    }
    bool is(std::string_view w) const { return !over && std::string_view(buf, n) == w; }
};

// Bytes that end a run of plain string content.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// True when none of the eight bytes at p is a quote, a backslash or a control character.
inline bool plain8(const unsigned char* p) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    uint64_t w;
    std::memcpy(&w, p, 8);
    auto has_zero = [&](uint64_t x) { return (x - ones) & ~x & highs; };
    uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) == 0;
}

// A JSON reader over bytes pulled piece by piece. Bytes that are not UTF-8 count as U+FFFD,
// as in the lossily decoded line: they never stand for a quote or a backslash, so only the
// characters that are kept need decoding.
class Scanner {
public:
    explicit Scanner(const LineFill& fill) : fill_(fill) {}

    std::optional<std::string> run() {
        skip_ws();
        if (get() != '{') return std::nullopt;  // not JSON, or JSON but no object
        Message last;
        bool ok = object([&](const Word& k) { return k.is("message") ? message(last) : value(); });
        if (!ok) return std::nullopt;
        skip_ws();
        if (more()) return std::nullopt;
        if (!last.object || !last.assistant || !last.array) return std::nullopt;
        return std::move(last.reply);
    }

private:
    // What the line's `message` says; a repeated key keeps its later value.
    struct Message {
        bool object = false, assistant = false, array = false;
        std::optional<std::string> reply;  // of the content array
    };

    bool more() {
        if (p_ != e_) return true;
        if (end_) return false;
        const char* d = nullptr;
        size_t n = 0;
        while (fill_(d, n)) {
            if (n == 0) continue;
            p_ = reinterpret_cast<const unsigned char*>(d);
            e_ = p_ + n;
            return true;
        }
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

    // After a backslash: the character the escape stands for, or -1 when it is no JSON escape
    // or a surrogate without its partner (which the whole-line reader refuses too).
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
            case 'u': {
                int u = hex4();
                if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return -1;
                if (u < 0xD800 || u > 0xDBFF) return u;
                if (get() != '\\' || get() != 'u') return -1;
                int lo = hex4();
                if (lo < 0xDC00 || lo > 0xDFFF) return -1;
                return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            }
            default: return -1;
        }
    }

    // One character from its first byte (taken). An invalid sequence is one U+FFFD covering
    // the longest prefix that could have begun a character, as the lossy decoder does.
    char32_t raw_char(unsigned char c) {
        if (c < 0x80) return c;
        int need;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t v;
        if (c >= 0xC2 && c <= 0xDF) { need = 1; v = c & 0x1F; }
        else if (c == 0xE0) { need = 2; lo = 0xA0; v = c & 0x0F; }
        else if (c >= 0xE1 && c <= 0xEC) { need = 2; v = c & 0x0F; }
        else if (c == 0xED) { need = 2; hi = 0x9F; v = c & 0x0F; }
        else if (c >= 0xEE && c <= 0xEF) { need = 2; v = c & 0x0F; }
        else if (c == 0xF0) { need = 3; lo = 0x90; v = c & 0x07; }
        else if (c >= 0xF1 && c <= 0xF3) { need = 3; v = c & 0x07; }
        else if (c == 0xF4) { need = 3; hi = 0x8F; v = c & 0x07; }
        else return 0xFFFD;
        for (int k = 1; k <= need; ++k) {
            int d = peek();
            int l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) return 0xFFFD;
            ++p_;
            v = (v << 6) | static_cast<char32_t>(d & 0x3F);
        }
        return v;
    }

    // The rest of a string after its opening quote: each character goes to `take` until it
    // answers false, the rest is only checked. False when the string is no JSON.
    template <class Take>
    bool string(Take&& take) {
        for (;;) {
            int c = get();
            if (c < 0) return false;
            if (c == '"') return true;
            char32_t ch;
            if (c == '\\') {
                int32_t x = escape();
                if (x < 0) return false;
                ch = static_cast<char32_t>(x);
            } else if (c < 0x20) {
                return false;
            } else {
                ch = raw_char(static_cast<unsigned char>(c));
            }
            if (!take(ch)) return skip_string();
        }
    }

    // The bulk of a long line: string content checked at memory speed.
    bool skip_string() {
        for (;;) {
            while (e_ - p_ >= 8 && plain8(p_)) p_ += 8;
            while (p_ != e_ && !kStringStop[*p_]) ++p_;
            if (p_ == e_) {
                if (!more()) return false;
                continue;
            }
            unsigned char c = *p_++;
            if (c == '"') return true;
            if (c != '\\' || escape() < 0) return false;
        }
    }

    // A number from its first character (taken): JSON's grammar, and a value that is finite
    // as a double (the whole-line reader refuses 1e400 and takes 1e-400).
    bool number(int c) {
        constexpr size_t kKept = 800;  // beyond this many digits only "any nonzero" matters
        std::string digits;            // significant digits, the first kKept
        uint64_t significant = 0, fraction = 0;
        bool sticky = false;
        auto digit = [&](int d, bool in_fraction) {
            if (in_fraction) ++fraction;
            if (significant == 0 && d == '0') return;
            ++significant;
            if (digits.size() < kKept) digits.push_back(static_cast<char>(d));
            else if (d != '0') sticky = true;
        };
        auto is_digit = [](int d) { return d >= '0' && d <= '9'; };
        if (c == '-') c = get();
        if (c == '0') {
            digit(c, false);
        } else if (c >= '1' && c <= '9') {
            digit(c, false);
            while (is_digit(peek())) digit(get(), false);
        } else {
            return false;
        }
        if (peek() == '.') {
            ++p_;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) digit(get(), true);
        }
        int64_t exponent = 0;
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            bool negative = false;
            if (peek() == '+' || peek() == '-') negative = get() == '-';
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) {
                int d = get() - '0';
                if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + d;
            }
            if (negative) exponent = -exponent;
        }
        if (significant == 0) return true;  // zero
        // The value is 0.DIGITS times ten to this power.
        int64_t power = static_cast<int64_t>(significant) - static_cast<int64_t>(fraction) + exponent;
        if (power > 310) return false;
        if (power < 300) return true;
        std::string text = "0." + digits + (sticky ? "1" : "") + "e" + std::to_string(power);
        double out;
        auto r = std::from_chars(text.data(), text.data() + text.size(), out);
        return r.ec == std::errc();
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

    bool message(Message& m) {
        m = Message{};
        if (peek() != '{') return value();
        ++p_;
        m.object = true;
        return object([&](const Word& k) {
            if (k.is("role")) {
                m.assistant = false;
                if (peek() != '"') return value();
                ++p_;
                Word role;
                if (!string([&](char32_t ch) { return role.add(ch); })) return false;
                m.assistant = role.is("assistant");
                return true;
            }
            if (k.is("content")) {
                m.array = false;
                m.reply.reset();
                if (peek() != '[') return value();
                ++p_;
                m.array = true;
                return content(m.reply);
            }
            return value();
        });
    }

    // The content array: the reply of its first element with a usable text.
    bool content(std::optional<std::string>& reply) {
        return array([&] {
            if (reply || peek() != '{') return value();
            ++p_;
            std::optional<TrimmedHead> text;  // the element's last `text`, when a string
            bool ok = object([&](const Word& k) {
                if (!k.is("text")) return value();
                text.reset();
                if (peek() != '"') return value();
                ++p_;
                TrimmedHead t;
                if (!string([&](char32_t ch) { return t.add(ch); })) return false;
                text = std::move(t);
                return true;
            });
            if (ok && text) reply = text->reply();
            return ok;
        });
    }

    const LineFill& fill_;
    const unsigned char* p_ = nullptr;
    const unsigned char* e_ = nullptr;
    bool end_ = false;
    size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> long_line_reply(const LineFill& fill) { return Scanner(fill).run(); }

std::optional<std::string> long_line_reply(std::string_view line, size_t chunk) {
    chunk = std::max<size_t>(chunk, 1);
    size_t at = 0;
    LineFill fill = [&](const char*& data, size_t& size) {
        if (at >= line.size()) return false;
        data = line.data() + at;
        size = std::min(chunk, line.size() - at);
        at += size;
        return true;
    };
    return long_line_reply(fill);
}

}  // namespace marnel::sessions::detail
