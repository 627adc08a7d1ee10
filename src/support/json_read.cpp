// The text readers: the strict document-order reader (Node) and the way the agent's runtime
// reads JSON, and the general reader for outside text.
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/json.hpp"
#include "support/utf.hpp"

namespace marnel::json {

bool text_deeper_than(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

Value parse_outside(std::string_view text) {
    if (text_deeper_than(text)) return Value(Value::value_t::discarded);
    Value v = Value::parse(text.begin(), text.end(), nullptr, false);
    if (!v.is_discarded()) return v;
    // The value tree's reader refuses half a surrogate pair, which the agent's runtime writes.
    std::string mended(text);
    if (!mend_lone_surrogates(mended)) return v;
    return Value::parse(mended, nullptr, false);
}

namespace {

constexpr bool is_high(int32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low(int32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-16 unit of the escape "\uXXXX" at text[at], or -1 when there is none there.
int32_t unit_at(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int32_t u = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        int d = utf::hex_digit(static_cast<unsigned char>(text[k]));
        if (d < 0) return -1;
        u = u * 16 + d;
    }
    return u;
}

}  // namespace

bool mend_lone_surrogates(std::string& text) {
    bool mended = false;
    for (size_t i = text.find('\\'); i != std::string::npos; i = text.find('\\', i)) {
        const int32_t u = unit_at(text, i);
        if (u < 0) {
            i += 2;  // any other escape, an escaped backslash included
            continue;
        }
        if (is_high(u) && is_low(unit_at(text, i + 6))) {
            i += 12;
            continue;
        }
        if (is_high(u) || is_low(u)) {
            text.replace(i, 6, "\\ufffd");
            mended = true;
        }
        i += 6;
    }
    return mended;
}

namespace {

class Parser {
public:
    // `agent`: as the agent's runtime reads JSON (parse_agent_node).
    Parser(std::string_view t, bool agent) : t_(t), src_{t, true}, agent_(agent) {}

    Result<Node> run() {
        skip_ws();
        Node n;
        if (!value(n, 0)) return err(msg_);
        skip_ws();
        if (p_ < t_.size()) return err("trailing characters" + src_.at(p_ + 1));
        return n;
    }

private:
    std::string_view t_;
    Source src_;
    bool agent_ = false;
    size_t p_ = 0;
    std::string msg_;

    bool fail(const char* m, size_t at) {
        msg_ = std::string(m) + src_.at(at);
        return false;
    }
    bool fail_peek(const char* m) { return fail(m, p_ + 1); }
    bool fail_eof(const char* m) { return fail(m, t_.size()); }

    void skip_ws() {
        while (p_ < t_.size()) {
            char c = t_[p_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++p_;
            else break;
        }
    }

    bool value(Node& n, int depth) {
        if (p_ >= t_.size()) return fail_eof("EOF while parsing a value");
        n.start = p_;
        char c = t_[p_];
        switch (c) {
            case 'n': return ident("null", n, Node::Kind::Null);
            case 't': n.b = true; return ident("true", n, Node::Kind::Bool);
            case 'f': n.b = false; return ident("false", n, Node::Kind::Bool);
            case '"':
                n.kind = Node::Kind::String;
                if (!string(n.s, n.raw)) return false;
                n.end = p_;
                return true;
            case '[': return array(n, depth);
            case '{': return object(n, depth);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(n);
                return fail_peek("expected value");
        }
    }

    bool ident(const char* word, Node& n, Node::Kind k) {
        size_t len = std::strlen(word);
        for (size_t k2 = 0; k2 < len; ++k2) {
            if (p_ + k2 >= t_.size()) return fail_eof("EOF while parsing a value");
            if (t_[p_ + k2] != word[k2]) {
                p_ += k2;
                return fail_peek(k2 == 0 ? "expected value" : "expected ident");
            }
        }
        p_ += len;
        n.kind = k;
        n.end = p_;
        return true;
    }

    bool number(Node& n) {
        size_t s = p_;
        bool neg = false;
        if (t_[p_] == '-') {
            neg = true;
            ++p_;
        }
        if (p_ >= t_.size()) return fail_eof("EOF while parsing a value");
        if (t_[p_] == '0') {
            ++p_;
            if (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') return fail_peek("invalid number");
        } else if (t_[p_] >= '1' && t_[p_] <= '9') {
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        } else {
            return fail_peek("invalid number");
        }
        bool is_float = false;
        if (p_ < t_.size() && t_[p_] == '.') {
            is_float = true;
            ++p_;
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a value");
            if (!(t_[p_] >= '0' && t_[p_] <= '9')) return fail_peek("invalid number");
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a value");
            if (!(t_[p_] >= '0' && t_[p_] <= '9')) return fail_peek("invalid number");
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        std::string_view txt = t_.substr(s, p_ - s);
        n.end = p_;
        n.s.assign(txt);
        if (!is_float) {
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
            else if (agent_) d = neg ? -HUGE_VAL : HUGE_VAL;
            else return fail("number out of range", p_);
        }
        n.kind = Node::Kind::Float;
        n.f = d;
        return true;
    }

    bool hex4(uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a string");
            char c = t_[p_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<uint32_t>(c - 'A' + 10);
            else return fail("invalid escape", p_);
        }
        return true;
    }

    // A string from its opening quote into `out`; `raw` gets its literal when it holds half a
    // surrogate pair (which only the agent's reader takes), and stays empty otherwise.
    bool string(std::string& out, std::string& raw) {
        const size_t open = p_++;
        out.clear();
        raw.clear();
        bool half = false;
        for (;;) {
            size_t run = p_;
            while (p_ < t_.size()) {
                unsigned char c = static_cast<unsigned char>(t_[p_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            out.append(t_.data() + run, p_ - run);
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a string");
            char c = t_[p_];
            if (c == '"') {
                ++p_;
                if (!utf::is_valid_utf8(out)) return fail("invalid unicode code point", p_);
                if (half) raw.assign(t_.substr(open, p_ - open));
                return true;
            }
            if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", p_ + 1);
            ++p_;
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a string");
            char e = t_[p_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (is_low(static_cast<int32_t>(cp))) {
                        if (!agent_) return fail("lone leading surrogate in hex escape", p_);
                        cp = 0xFFFD;
                        half = true;
                    } else if (is_high(static_cast<int32_t>(cp))) {
                        const size_t after = p_;
                        if (p_ + 1 >= t_.size() || t_[p_] != '\\' || t_[p_ + 1] != 'u') {
                            if (p_ >= t_.size()) return fail_eof("EOF while parsing a string");
                            if (!agent_) return fail("unexpected end of hex escape", p_);
                            utf::append_utf8(out, 0xFFFD);
                            half = true;
                            break;
                        }
                        p_ += 2;
                        uint32_t lo;
                        if (!hex4(lo)) return false;
                        if (!is_low(static_cast<int32_t>(lo))) {
                            if (!agent_) return fail("lone leading surrogate in hex escape", p_);
                            // The escape after the half is read again for what it is.
                            p_ = after;
                            utf::append_utf8(out, 0xFFFD);
                            half = true;
                            break;
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    utf::append_utf8(out, cp);
                    break;
                }
                default: return fail("invalid escape", p_);
            }
        }
    }

    bool array(Node& n, int depth) {
        if (depth + 1 > static_cast<int>(kMaxDepth)) return fail(kTooDeep, p_ + 1);
        n.kind = Node::Kind::Array;
        ++p_;
        skip_ws();
        if (p_ < t_.size() && t_[p_] == ']') {
            ++p_;
            n.end = p_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a list");
            n.items.emplace_back();
            if (!value(n.items.back(), depth + 1)) return false;
            skip_ws();
            if (p_ >= t_.size()) return fail_eof("EOF while parsing a list");
            char c = t_[p_];
            if (c == ']') {
                ++p_;
                n.end = p_;
                return true;
            }
            if (c != ',') return fail_peek("expected `,` or `]`");
            ++p_;
            skip_ws();
            if (p_ < t_.size() && t_[p_] == ']') return fail_peek("trailing comma");
        }
    }

    bool object(Node& n, int depth) {
        if (depth + 1 > static_cast<int>(kMaxDepth)) return fail(kTooDeep, p_ + 1);
        n.kind = Node::Kind::Object;
        ++p_;
        skip_ws();
        if (p_ < t_.size() && t_[p_] == '}') {
            ++p_;
            n.end = p_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (p_ >= t_.size()) return fail_eof("EOF while parsing an object");
            if (t_[p_] != '"') return fail_peek("key must be a string");
            Node::Member m;
            if (!string(m.key, m.key_raw)) return false;
            m.key_end = p_;
            skip_ws();
            if (p_ >= t_.size()) return fail_eof("EOF while parsing an object");
            if (t_[p_] != ':') return fail_peek("expected `:`");
            ++p_;
            skip_ws();
            if (!value(m.value, depth + 1)) return false;
            n.members.push_back(std::move(m));
            skip_ws();
            if (p_ >= t_.size()) return fail_eof("EOF while parsing an object");
            char c = t_[p_];
            if (c == '}') {
                ++p_;
                n.end = p_;
                return true;
            }
            if (c != ',') return fail_peek("expected `,` or `}`");
            ++p_;
            skip_ws();
            if (p_ < t_.size() && t_[p_] == '}') return fail_peek("trailing comma");
        }
    }
};

}  // namespace

Result<Node> parse_node(std::string_view text) { return Parser(text, false).run(); }
Result<Node> parse_agent_node(std::string_view text) { return Parser(text, true).run(); }

Result<Value> parse_value(std::string_view text) {
    auto n = parse_node(text);
    if (!n) return std::move(n).take_error();
    return to_value(*n);
}

Result<Value> parse_agent_value(std::string_view text) {
    auto n = parse_agent_node(text);
    if (!n) return std::move(n).take_error();
    return to_value(*n);
}

std::string key_identity(const Node::Member& m) {
    if (m.key_raw.empty()) return m.key;
    const std::string_view lit = std::string_view(m.key_raw).substr(1, m.key_raw.size() - 2);
    std::string out;
    for (size_t i = 0; i < lit.size();) {
        if (lit[i] != '\\') {
            out.push_back(lit[i++]);
            continue;
        }
        int32_t u = unit_at(lit, i);
        if (u < 0) {  // a short escape; the literal was read, so it is a sound one
            const char e = lit[i + 1];
            out.push_back(e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
            i += 2;
            continue;
        }
        i += 6;
        if (is_high(u) && is_low(unit_at(lit, i))) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit_at(lit, i) - 0xDC00);
            i += 6;
        }
        if (is_high(u) || is_low(u)) {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            utf::append_utf8(out, static_cast<char32_t>(u));
        }
    }
    return out;
}

bool same_key(const Node::Member& a, const Node::Member& b) {
    // A key holding half a pair is never the same as one holding none.
    if (a.key_raw.empty() != b.key_raw.empty()) return false;
    if (a.key_raw.empty()) return a.key == b.key;
    return key_identity(a) == key_identity(b);
}
}  // namespace marnel::json
