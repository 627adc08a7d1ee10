// The text readers: the strict document-order reader (Node) and the way the agent's runtime
// reads JSON, and the general reader for outside text.
#include "support/json.hpp"
#include "support/json_grammar.hpp"
#include "support/json_shape.hpp"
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
    // The value tree's reader grows its lists as it goes, to twice their size at most, and
    // holds the old list beside the new one while it moves.
    const Shape shape = measure(text);
    if (value_tree_bytes(shape) + 2 * shape.items * sizeof(Value) > tree_room(text.size()))
        return Value(Value::value_t::discarded);
    Value v = Value::parse(text.begin(), text.end(), nullptr, false);
    if (!v.is_discarded()) return v;
    // What the value tree's reader refuses (half a surrogate pair, a number beyond a double's
    // range, which the agent's runtime writes) the agent's grammar decides.
    auto agent = parse_agent_value(text);
    if (!agent) return v;
    return std::move(agent).value();
}

namespace {

namespace g = grammar;

// The UTF-16 unit of the escape "\uXXXX" at text[at], or -1 when there is none there.
int32_t unit_at(std::string_view text, size_t at) {
    if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    g::Span s(text.substr(at + 1));
    int32_t u = 0;
    return g::escape(s, u).ok() ? u : -1;
}

}  // namespace

namespace {

// Appends a string's characters to a std::string.
struct Append {
    std::string& out;
    bool run(const unsigned char* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
    }
    bool ch(char32_t c) {
        utf::append_utf8(out, c);
        return true;
    }
};

class Parser {
public:
    // `agent`: as the agent's runtime reads JSON (parse_agent_node).
    Parser(std::string_view t, bool agent) : t_(t), s_(t), src_{t, true}, agent_(agent) {}

    // `then_value`: the caller turns the tree into a value tree, so both are held at once.
    Result<Node> run(bool then_value) {
        if (members_only_) {
            g::skip_ws(s_);
            if (g::peek(s_) == '{') return run_members();
            s_.p = s_.b;
        }
        // The tree is sized before it is built, and refused when it would take more than its
        // room: memory grows with the text's bytes, whatever they hold.
        shape_ = measure(t_);
        const uint64_t need = node_tree_bytes(shape_) + (then_value ? value_tree_bytes(shape_) : 0);
        if (need > tree_room(t_.size())) return err(too_dense(shape_, t_.size()));
        g::skip_ws(s_);
        Node n;
        if (!value(n, 0)) return err(msg_);
        g::skip_ws(s_);
        if (s_.more()) return err("trailing characters" + src_.at(pos() + 1));
        return n;
    }

    // Only the top-level members named `keep` are built (parse_agent_members).
    void keep(std::span<const std::string_view> keys) {
        members_only_ = true;
        keys_ = keys;
    }

private:
    std::string_view t_;
    g::Span s_;
    Source src_;
    bool agent_ = false;
    bool members_only_ = false;
    std::span<const std::string_view> keys_;
    std::string msg_;
    Shape shape_;
    size_t opened_ = 0;  // arrays and objects begun, in the order measure() met them

    // The size measure() found for the list being begun.
    size_t next_size() {
        const size_t k = opened_++;
        return k < shape_.sizes.size() ? shape_.sizes[k] : 0;
    }

    size_t pos() const { return static_cast<size_t>(s_.offset()); }
    bool fail(const char* m, uint64_t at) {
        msg_ = std::string(m) + src_.at(static_cast<size_t>(at));
        return false;
    }
    bool fail_peek(const char* m) { return fail(m, pos() + 1); }
    // False, with the message, when the grammar stopped the read; `eof` names what was being read.
    bool passed(g::Fault f, const char* eof) {
        switch (f.kind) {
            case g::Kind::None: return true;
            case g::Kind::Eof: return fail(eof, f.at);
            case g::Kind::ExpectedIdent: return fail("expected ident", f.at);
            case g::Kind::InvalidNumber: return fail("invalid number", f.at);
            case g::Kind::InvalidEscape: return fail("invalid escape", f.at);
            case g::Kind::LoneSurrogate: return fail("lone leading surrogate in hex escape", f.at);
            case g::Kind::EndOfHexEscape: return fail("unexpected end of hex escape", f.at);
            case g::Kind::Control:
                return fail("control character (\\u0000-\\u001F) found while parsing a string", f.at);
            case g::Kind::InvalidUnicode: return fail("invalid unicode code point", f.at);
        }
        return false;
    }

    enum class Next { More, Closed, Failed };

    // After an item of a list or object (`close` its bracket): the bracket ends it, a comma with
    // an item after it goes on to that item.
    Next after_item(char close, const char* eof, const char* expected) {
        g::skip_ws(s_);
        if (!s_.more()) {
            fail(eof, pos());
            return Next::Failed;
        }
        const int c = *s_.p;
        if (c == close) {
            ++s_.p;
            return Next::Closed;
        }
        if (c != ',') {
            fail_peek(expected);
            return Next::Failed;
        }
        ++s_.p;
        g::skip_ws(s_);
        if (g::peek(s_) == close) {
            fail_peek("trailing comma");
            return Next::Failed;
        }
        return Next::More;
    }

    // A member's key and the colon after it, the value's first character next.
    bool member_key(Node::Member& m) {
        g::skip_ws(s_);
        if (!s_.more()) return fail("EOF while parsing an object", pos());
        if (*s_.p != '"') return fail_peek("key must be a string");
        if (!string(m.key, m.key_raw)) return false;
        m.key_end = pos();
        g::skip_ws(s_);
        if (!s_.more()) return fail("EOF while parsing an object", pos());
        if (*s_.p != ':') return fail_peek("expected `:`");
        ++s_.p;
        g::skip_ws(s_);
        return true;
    }

    bool kept(const Node::Member& m) const {
        if (!m.key_raw.empty()) return false;  // no key asked for holds half a pair
        for (std::string_view k : keys_)
            if (k == m.key) return true;
        return false;
    }

    // The root object with only the kept members built: each is first read through to find where
    // it ends, then sized alone and built, so the room holds what is kept, not the whole text.
    Result<Node> run_members() {
        Node root;
        if (!members(root)) return err(msg_);
        g::skip_ws(s_);
        if (s_.more()) return err("trailing characters" + src_.at(pos() + 1));
        return root;
    }

    bool members(Node& root) {
        root.kind = Node::Kind::Object;
        root.start = pos();
        ++s_.p;
        g::skip_ws(s_);
        if (g::peek(s_) == '}') {
            ++s_.p;
            root.end = pos();
            return true;
        }
        uint64_t built = 0;
        for (;;) {
            Node::Member m;
            if (!member_key(m)) return false;
            const unsigned char* at = s_.p;
            if (!skip(1)) return false;
            if (kept(m)) {
                const unsigned char* end = s_.p;
                shape_ = measure(t_.substr(static_cast<size_t>(at - s_.b), static_cast<size_t>(end - at)));
                built += node_tree_bytes(shape_) + sizeof(Node::Member);
                if (built > tree_room(t_.size())) {
                    msg_ = too_dense(shape_, t_.size());
                    return false;
                }
                opened_ = 0;
                s_.p = at;
                if (!value(m.value, 1)) return false;
                root.members.push_back(std::move(m));
            }
            const Next k = after_item('}', "EOF while parsing an object", "expected `,` or `}`");
            if (k == Next::Failed) return false;
            if (k == Next::Closed) {
                root.end = pos();
                return true;
            }
        }
    }

    // A value read through as value() reads it, with the same faults, building nothing.
    bool skip(size_t depth) {
        if (!s_.more()) return fail("EOF while parsing a value", pos());
        const int c = *s_.p;
        switch (c) {
            case 'n': ++s_.p; return passed(g::literal(s_, "ull"), "EOF while parsing a value");
            case 't': ++s_.p; return passed(g::literal(s_, "rue"), "EOF while parsing a value");
            case 'f': ++s_.p; return passed(g::literal(s_, "alse"), "EOF while parsing a value");
            case '"': return skip_string();
            case '[': return skip_list(depth, ']', "EOF while parsing a list", "expected `,` or `]`");
            case '{': return skip_list(depth, '}', "EOF while parsing an object", "expected `,` or `}`");
            default:
                if (c == '-' || g::is_digit(c)) {
                    const size_t s = pos();
                    if (!passed(g::scan_number(s_), "EOF while parsing a value")) return false;
                    g::Number v;
                    if (!g::number_value(t_.substr(s, pos() - s), agent_, v)) return fail("number out of range", pos());
                    return true;
                }
                return fail_peek("expected value");
        }
    }

    bool skip_string() {
        ++s_.p;
        bool half = false;
        return passed(g::string_body<g::Span, Append>(s_, g::Rules{agent_, false}, nullptr, half),
                      "EOF while parsing a string");
    }

    // An array (`close` "]") or an object ("}") from its opening bracket.
    bool skip_list(size_t depth, char close, const char* eof, const char* expected) {
        if (!g::may_open(depth)) return fail(kTooDeep, pos() + 1);
        const bool object = close == '}';
        ++s_.p;
        g::skip_ws(s_);
        if (g::peek(s_) == close) {
            ++s_.p;
            return true;
        }
        for (;;) {
            g::skip_ws(s_);
            if (!s_.more()) return fail(eof, pos());
            if (object) {
                if (*s_.p != '"') return fail_peek("key must be a string");
                if (!skip_string()) return false;
                g::skip_ws(s_);
                if (!s_.more()) return fail(eof, pos());
                if (*s_.p != ':') return fail_peek("expected `:`");
                ++s_.p;
                g::skip_ws(s_);
            }
            if (!skip(depth + 1)) return false;
            const Next k = after_item(close, eof, expected);
            if (k == Next::Failed) return false;
            if (k == Next::Closed) return true;
        }
    }

    bool value(Node& n, size_t depth) {
        if (!s_.more()) return fail("EOF while parsing a value", pos());
        n.start = pos();
        const int c = *s_.p;
        switch (c) {
            case 'n': return ident("ull", n, Node::Kind::Null);
            case 't': n.b = true; return ident("rue", n, Node::Kind::Bool);
            case 'f': n.b = false; return ident("alse", n, Node::Kind::Bool);
            case '"':
                n.kind = Node::Kind::String;
                if (!string(n.s, n.raw)) return false;
                n.end = pos();
                return true;
            case '[': return array(n, depth);
            case '{': return object(n, depth);
            default:
                if (c == '-' || g::is_digit(c)) return number(n);
                return fail_peek("expected value");
        }
    }

    bool ident(std::string_view rest, Node& n, Node::Kind k) {
        ++s_.p;
        if (!passed(g::literal(s_, rest), "EOF while parsing a value")) return false;
        n.kind = k;
        n.end = pos();
        return true;
    }

    bool number(Node& n) {
        const size_t s = pos();
        if (!passed(g::scan_number(s_), "EOF while parsing a value")) return false;
        std::string_view txt = t_.substr(s, pos() - s);
        n.end = pos();
        n.s.assign(txt);
        g::Number v;
        if (!g::number_value(txt, agent_, v)) return fail("number out of range", pos());
        n.kind = v.kind;
        if (v.kind == Node::Kind::UInt) n.u = v.u;
        else if (v.kind == Node::Kind::Int) n.i = v.i;
        else n.f = v.f;
        return true;
    }

    // A string from its opening quote into `out`; `raw` gets its literal when it holds half a
    // surrogate pair (which only the agent's reader takes), and stays empty otherwise.
    bool string(std::string& out, Literal& raw) {
        const size_t open = pos();
        ++s_.p;
        out.clear();
        raw.clear();
        bool half = false;
        Append sink{out};
        if (!passed(g::string_body(s_, g::Rules{agent_, false}, &sink, half), "EOF while parsing a string"))
            return false;
        if (half) raw.assign(t_.substr(open, pos() - open));
        return true;
    }

    bool array(Node& n, size_t depth) {
        if (!g::may_open(depth)) return fail(kTooDeep, pos() + 1);
        n.kind = Node::Kind::Array;
        n.items.reserve(next_size());
        ++s_.p;
        g::skip_ws(s_);
        if (g::peek(s_) == ']') {
            ++s_.p;
            n.end = pos();
            return true;
        }
        for (;;) {
            g::skip_ws(s_);
            if (!s_.more()) return fail("EOF while parsing a list", pos());
            n.items.emplace_back();
            if (!value(n.items.back(), depth + 1)) return false;
            const Next k = after_item(']', "EOF while parsing a list", "expected `,` or `]`");
            if (k == Next::Failed) return false;
            if (k == Next::Closed) {
                n.end = pos();
                return true;
            }
        }
    }

    bool object(Node& n, size_t depth) {
        if (!g::may_open(depth)) return fail(kTooDeep, pos() + 1);
        n.kind = Node::Kind::Object;
        n.members.reserve(next_size());
        ++s_.p;
        g::skip_ws(s_);
        if (g::peek(s_) == '}') {
            ++s_.p;
            n.end = pos();
            return true;
        }
        for (;;) {
            Node::Member m;
            if (!member_key(m)) return false;
            if (!value(m.value, depth + 1)) return false;
            n.members.push_back(std::move(m));
            const Next k = after_item('}', "EOF while parsing an object", "expected `,` or `}`");
            if (k == Next::Failed) return false;
            if (k == Next::Closed) {
                n.end = pos();
                return true;
            }
        }
    }
};

}  // namespace

Result<Node> parse_node(std::string_view text) { return Parser(text, false).run(false); }
Result<Node> parse_agent_node(std::string_view text) { return Parser(text, true).run(false); }

Result<Node> parse_agent_members(std::string_view text, std::span<const std::string_view> keys) {
    Parser p(text, true);
    p.keep(keys);
    return p.run(false);
}

Result<Value> parse_value(std::string_view text) {
    auto n = Parser(text, false).run(true);
    if (!n) return std::move(n).take_error();
    return to_value(*n);
}

Result<Value> parse_agent_value(std::string_view text) {
    auto n = Parser(text, true).run(true);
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
        g::Span s(lit.substr(i + 1));
        int32_t u = 0;
        g::escape(s, u);  // the literal was read, so it is a sound escape
        i += 1 + static_cast<size_t>(s.offset());
        if (g::is_high(u) && g::is_low(unit_at(lit, i))) {
            u = static_cast<int32_t>(g::join_pair(u, unit_at(lit, i)));
            i += 6;
        }
        if (g::is_high(u) || g::is_low(u)) {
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
