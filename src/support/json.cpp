#include "support/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "support/utf.hpp"

namespace marnel::json {

std::string Source::at(size_t offset) const {
    if (!has_text || offset == Node::npos) return {};
    if (offset > text.size()) offset = text.size();
    size_t line = 1, col = 0;
    for (size_t k = 0; k < offset; ++k) {
        if (text[k] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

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

bool deeper_than(const Value& v, size_t limit) {
    if (!v.is_structured()) return false;
    // Each entry: a container and the depth it stands at.
    std::vector<std::pair<const Value*, size_t>> todo{{&v, 1}};
    while (!todo.empty()) {
        auto [c, depth] = todo.back();
        todo.pop_back();
        if (depth > limit) return true;
        for (const auto& child : *c)
            if (child.is_structured()) todo.emplace_back(&child, depth + 1);
    }
    return false;
}

Value parse_outside(std::string_view text) {
    if (text_deeper_than(text)) return Value(Value::value_t::discarded);
    return Value::parse(text.begin(), text.end(), nullptr, false);
}

namespace {

class Parser {
public:
    Parser(std::string_view t, bool any_range) : t_(t), src_{t, true}, any_range_(any_range) {}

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
    bool any_range_ = false;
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
                if (!string(n.s)) return false;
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
            else if (any_range_) d = neg ? -HUGE_VAL : HUGE_VAL;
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

    bool string(std::string& out) {
        ++p_;  // opening quote
        out.clear();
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
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", p_);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (p_ + 1 >= t_.size() || t_[p_] != '\\' || t_[p_ + 1] != 'u') {
                            if (p_ >= t_.size()) return fail_eof("EOF while parsing a string");
                            return fail("unexpected end of hex escape", p_);
                        }
                        p_ += 2;
                        uint32_t lo;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape", p_);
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
            if (!string(m.key)) return false;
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
Result<Node> parse_node_any_range(std::string_view text) { return Parser(text, true).run(); }

Result<Value> parse_value(std::string_view text) {
    auto n = parse_node(text);
    if (!n) return std::move(n).take_error();
    return to_value(*n);
}

Node to_node(const Value& v) {
    Node n;
    switch (v.type()) {
        case Value::value_t::null: n.kind = Node::Kind::Null; break;
        case Value::value_t::boolean:
            n.kind = Node::Kind::Bool;
            n.b = v.get<bool>();
            break;
        case Value::value_t::number_unsigned:
            n.kind = Node::Kind::UInt;
            n.u = v.get<uint64_t>();
            break;
        case Value::value_t::number_integer: {
            int64_t i = v.get<int64_t>();
            if (i >= 0) {
                n.kind = Node::Kind::UInt;
                n.u = static_cast<uint64_t>(i);
            } else {
                n.kind = Node::Kind::Int;
                n.i = i;
            }
            break;
        }
        case Value::value_t::number_float:
            n.kind = Node::Kind::Float;
            n.f = v.get<double>();
            break;
        case Value::value_t::string:
            n.kind = Node::Kind::String;
            n.s = v.get<std::string>();
            break;
        case Value::value_t::array:
            n.kind = Node::Kind::Array;
            n.items.reserve(v.size());
            for (const auto& e : v) n.items.push_back(to_node(e));
            break;
        case Value::value_t::object:
            n.kind = Node::Kind::Object;
            n.members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it)
                n.members.push_back({it.key(), Node::npos, to_node(it.value())});
            break;
        default: n.kind = Node::Kind::Null; break;  // binary and discarded do not occur
    }
    return n;
}

Value to_value(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return nullptr;
        case Node::Kind::Bool: return n.b;
        case Node::Kind::UInt: return n.u;
        case Node::Kind::Int: return n.i;
        case Node::Kind::Float: return n.f;
        case Node::Kind::String: return n.s;
        case Node::Kind::Array: {
            Value a = Value::array();
            for (const auto& e : n.items) a.push_back(to_value(e));
            return a;
        }
        case Node::Kind::Object: {
            Value o = Value::object();
            for (const auto& m : n.members) o[m.key] = to_value(m.value);
            return o;
        }
    }
    return nullptr;
}

std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, Ordered::error_handler_t::replace); }
std::string compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string indented(const Ordered& v) { return v.dump(2, ' ', false, Ordered::error_handler_t::replace); }
std::string indented(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

void append_quoted(std::string& out, std::string_view raw) {
    std::string fixed;
    if (!utf::is_valid_utf8(raw)) {
        fixed = utf::lossy_utf8(raw);
        raw = fixed;
    }
    out.push_back('"');
    for (char c : raw) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += b;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

namespace {

void write_sorted(std::string& out, const Node& n, size_t level) {
    auto newline = [&](size_t l) {
        out.push_back('\n');
        out.append(2 * l, ' ');
    };
    switch (n.kind) {
        case Node::Kind::Null: out += "null"; return;
        case Node::Kind::Bool: out += n.b ? "true" : "false"; return;
        case Node::Kind::UInt: out += n.s.empty() ? std::to_string(n.u) : n.s; return;
        case Node::Kind::Int: out += n.s.empty() ? std::to_string(n.i) : n.s; return;
        case Node::Kind::Float: out += n.s.empty() ? Value(n.f).dump() : n.s; return;
        case Node::Kind::String: append_quoted(out, n.s); return;
        case Node::Kind::Array: {
            if (n.items.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            for (size_t k = 0; k < n.items.size(); ++k) {
                if (k > 0) out.push_back(',');
                newline(level + 1);
                write_sorted(out, n.items[k], level + 1);
            }
            newline(level);
            out.push_back(']');
            return;
        }
        case Node::Kind::Object: {
            // The later of two equal keys wins, as in a value tree.
            std::map<std::string_view, const Node*> sorted;
            for (const auto& m : n.members) sorted[m.key] = &m.value;
            if (sorted.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : sorted) {
                if (!first) out.push_back(',');
                first = false;
                newline(level + 1);
                append_quoted(out, key);
                out += ": ";
                write_sorted(out, *value, level + 1);
            }
            newline(level);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string indented_sorted(const Node& n) {
    std::string out;
    write_sorted(out, n, 0);
    return out;
}

std::string describe_float(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    // The shortest digits that read back as the same number, written out in plain decimal
    // (no exponent), with ".0" when there is no fraction.
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string sci(buf, ec == std::errc() ? ptr : buf);
    bool neg = !sci.empty() && sci[0] == '-';
    if (neg) sci.erase(0, 1);
    size_t epos = sci.find('e');
    int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    std::string out;
    int point = 1 + exp;  // digits before the decimal point
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    if (out == "0.0" && f == 0) out = "0.0";
    return (neg ? "-" : "") + out;
}

namespace {
// The way the messages quote a string: escaped like a debug print.
std::string quote_debug(const std::string& s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        char32_t c = utf::next_char(s, j);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char b[16];
                    std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned>(c));
                    out += b;
                } else {
                    out.append(s, i, j - i);
                }
        }
        i = j;
    }
    out += "\"";
    return out;
}
}  // namespace

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return n.b ? "boolean `true`" : "boolean `false`";
        case Node::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
        case Node::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
        case Node::Kind::Float: return "floating point `" + describe_float(n.f) + "`";
        case Node::Kind::String: return "string " + quote_debug(n.s);
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "null";
}

}  // namespace marnel::json
