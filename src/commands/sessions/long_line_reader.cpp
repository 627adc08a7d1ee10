// The JSON reader under the long-line readers: it pulls a line through its fill piece by piece,
// tells a LineWatcher of the members the store looks at as it meets them, and checks all the rest
// by the grammar the whole-line reader keeps, so a long line is taken or refused as a short one
// would be.
#include <algorithm>
#include <cstring>
#include <string>

#include "commands/sessions/long_line.hpp"
#include "support/json.hpp"
#include "support/json_grammar.hpp"
#include "support/utf.hpp"

namespace marnel::sessions::detail {

namespace {

namespace g = json::grammar;

// The line's bytes as the grammar reads them: the fill's pieces one after another.
class Pieces {
public:
    static constexpr bool kWhole = false;
    explicit Pieces(const LineFill& fill) : fill_(fill) {}

    const unsigned char* p = nullptr;
    const unsigned char* e = nullptr;

    bool more() {
        if (p != e) return true;
        if (end_) return false;
        base_ += static_cast<uint64_t>(e - piece_);
        const char* d = nullptr;
        size_t n = 0;
        while (fill_(d, n)) {
            if (n == 0) continue;
            piece_ = p = reinterpret_cast<const unsigned char*>(d);
            e = p + n;
            return true;
        }
        piece_ = p = e = nullptr;
        end_ = true;
        return false;
    }
    uint64_t offset() const { return base_ + static_cast<uint64_t>(p - piece_); }

private:
    const LineFill& fill_;
    const unsigned char* piece_ = nullptr;
    uint64_t base_ = 0;  // offset in the line of piece_
    bool end_ = false;
};

// A short string's characters, one at a time, to `take` until it answers false.
template <class Take>
struct EachChar {
    Take& take;
    bool run(const unsigned char* p, size_t n) {
        for (size_t k = 0; k < n; ++k)
            if (!take(static_cast<char32_t>(p[k]))) return false;
        return true;
    }
    bool ch(char32_t c) { return take(c); }
};

// A text's characters to a TextSink in pieces of at most 4 KiB cut between characters.
class ToSink {
public:
    explicit ToSink(TextSink& sink) : sink_(sink) {}
    bool run(const unsigned char* p, size_t n) {
        while (n > 0) {
            if (n_ == sizeof out_ && !flush()) return false;
            const size_t k = std::min(n, sizeof out_ - n_);
            std::memcpy(out_ + n_, p, k);
            n_ += k;
            p += k;
            n -= k;
        }
        return true;
    }
    bool ch(char32_t c) {
        if (n_ + 4 > sizeof out_ && !flush()) return false;
        n_ += utf::encode_utf8(c, out_ + n_);
        return true;
    }
    bool flush() {
        if (n_ == 0) return true;
        const size_t n = n_;
        n_ = 0;
        return sink_.take(std::string_view(out_, n));
    }

private:
    TextSink& sink_;
    char out_[4096];
    size_t n_ = 0;
};

// A JSON reader over bytes pulled piece by piece. Bytes that are not UTF-8 count as U+FFFD
// when lossy, as in the lossily decoded line; otherwise they make the line no JSON.
class Reader {
public:
    Reader(const LineFill& fill, bool lossy) : s_(fill), rules_{true, lossy} {}

    bool line(LineWatcher& w) {
        g::skip_ws(s_);
        if (get() != '{') return false;  // not JSON, or JSON but no object
        if (!object([&](const Word& k) { return member(k, w); })) return false;
        g::skip_ws(s_);
        return !s_.more();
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
                ++s_.p;
                if (!g::literal(s_, "rue").ok()) return false;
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
        ++s_.p;
        w.message(true);
        return object([&](const Word& k) {
            if (k.is("role")) return word_value([&](const Word* v) { w.role(v); });
            if (k.is("content")) return content(w);
            if (k.is("model")) {
                if (peek() != '"') {
                    w.model_other();
                    return value();
                }
                ++s_.p;
                return string_to(w.model());
            }
            return value();
        });
    }

    bool content(LineWatcher& w) {
        int c = peek();
        if (c == '"') {
            ++s_.p;
            w.content(ContentKind::String);
            if (!string_to(w.text(false, s_.offset()))) return false;
            w.text_end(s_.offset());
            return true;
        }
        if (c != '[') {
            w.content(ContentKind::Other);
            return value();
        }
        ++s_.p;
        w.content(ContentKind::Array);
        return array([&] {
            if (peek() != '{') return value();
            ++s_.p;
            w.element();
            bool ok = object([&](const Word& k) {
                if (k.is("type")) return word_value([&](const Word* v) { w.element_type(v); });
                if (!k.is("text")) return value();
                if (peek() != '"') {
                    w.element_text_other();
                    return value();
                }
                ++s_.p;
                if (!string_to(w.text(true, s_.offset()))) return false;
                w.text_end(s_.offset());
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
        ++s_.p;
        Word v;
        if (!word(v)) return false;
        told(&v);
        return true;
    }

    int peek() { return g::peek(s_); }
    int get() { return g::get(s_); }

    // The rest of a short string after its opening quote into `w`, as far as it can still be one
    // of the names looked for; the rest is only checked.
    bool word(Word& w) {
        auto add = [&](char32_t ch) { return w.add(ch); };
        EachChar<decltype(add)> each{add};
        bool half = false;
        return g::string_body(s_, rules_, &each, half).ok();
    }

    // The rest of a text after its opening quote, to `sink` in pieces (none: only checked).
    bool string_to(TextSink* sink) {
        bool half = false;
        if (sink == nullptr) return g::string_body(s_, rules_, static_cast<ToSink*>(nullptr), half).ok();
        ToSink to(*sink);
        if (!g::string_body(s_, rules_, &to, half).ok()) return false;
        to.flush();
        return true;
    }

    // Any value, checked; its first character is next.
    bool value() {
        switch (peek()) {
            case '{': ++s_.p; return object([&](const Word&) { return value(); });
            case '[': ++s_.p; return array([&] { return value(); });
            case '"': ++s_.p; return string_to(nullptr);
            case 't': ++s_.p; return g::literal(s_, "rue").ok();
            case 'f': ++s_.p; return g::literal(s_, "alse").ok();
            case 'n': ++s_.p; return g::literal(s_, "ull").ok();
            default: return g::scan_number(s_).ok();
        }
    }

    // An object after its "{": each member's value goes to `member` with the key read.
    template <class Member>
    bool object(Member&& member) {
        if (!g::may_open(depth_++)) return false;
        g::skip_ws(s_);
        if (peek() == '}') {
            ++s_.p;
        } else {
            for (;;) {
                g::skip_ws(s_);
                if (get() != '"') return false;
                Word key;
                if (!word(key)) return false;
                g::skip_ws(s_);
                if (get() != ':') return false;
                g::skip_ws(s_);
                if (!member(key)) return false;
                g::skip_ws(s_);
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
        if (!g::may_open(depth_++)) return false;
        g::skip_ws(s_);
        if (peek() == ']') {
            ++s_.p;
        } else {
            for (;;) {
                g::skip_ws(s_);
                if (!element()) return false;
                g::skip_ws(s_);
                int c = get();
                if (c == ']') break;
                if (c != ',') return false;
            }
        }
        --depth_;
        return true;
    }

    Pieces s_;
    const g::Rules rules_;
    size_t depth_ = 0;
};

}  // namespace

bool read_long_line(const LineFill& fill, LineWatcher& watch, bool lossy) { return Reader(fill, lossy).line(watch); }

bool read_json_string(const LineFill& fill, TextSink& sink) { return Reader(fill, false).rest_of_string(&sink); }

}  // namespace marnel::sessions::detail
