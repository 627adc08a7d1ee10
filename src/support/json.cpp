/*
 * Converts JSON between its two tree forms, writes both as text, and words the positions and
 * values that error messages name. A Node keeps what the text said (member order, repeated keys,
 * number spelling, half-pair literals), and indented_sorted gives the spellings and literals back,
 * while to_value keeps just the decoded values. to_node, to_value and write_sorted recurse once
 * per level without checking depth themselves, so the nesting must be bounded beforehand, as
 * deeper_than does for a Value with its own stack. No state is shared between calls; each result
 * depends on the arguments alone.
 */
#include "support/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "support/utf.hpp"

namespace marnel::json {

std::string Source::at(size_t offset) const {
    if (!has_text || offset == Node::npos) return {};
    // A position past the last byte is named as the end of the text, which also keeps the loop
    // below inside it.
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

// The outermost container counts as level 1 and a scalar as none: with limit 2, [[1]] passes and
// [[[1]]] is too deep. The stack holds pointers into v, so the tree must stay unchanged during the
// walk.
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

// Number nodes made here have no source text and strings no literal, so the writers format them
// from their values.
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
            // The kind tells the sign: 5 held as a signed integer becomes UInt 5, and Int is left
            // for values below zero. This matches what number_value gives for numbers read from
            // text.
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

// A number's spelling and a string's literal are dropped: a half surrogate pair stays U+FFFD in
// the result.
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
            a.get_ref<Value::array_t&>().reserve(n.items.size());
            for (const auto& e : n.items) a.push_back(to_value(e));
            return a;
        }
        case Node::Kind::Object: {
            Value o = Value::object();
            // Assigning by key lets a later duplicate replace the earlier one. Keys are compared
            // as decoded, so two that differ only in their half pairs fall together here, though
            // indented_sorted keeps them apart.
            for (const auto& m : n.members) o[m.key] = to_value(m.value);
            return o;
        }
    }
    return nullptr;
}

// The false leaves characters beyond ASCII as UTF-8 instead of escaping them; the replace handler
// matters because the library's default throws on invalid UTF-8.
std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, Ordered::error_handler_t::replace); }
std::string compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string indented(const Ordered& v) { return v.dump(2, ' ', false, Ordered::error_handler_t::replace); }
std::string indented(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

void append_quoted(std::string& out, std::string_view raw) {
    // Declared outside the if because raw may be pointed at it and is read until the end of the
    // loop.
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

void append_key(std::string& out, const Node::Member& m) {
    // key_raw already has its quotes and escapes, so it is added untouched; quoting it again would
    // escape it twice.
    if (m.key_raw.empty()) append_quoted(out, m.key);
    else out += m.key_raw;
}

namespace {

// level is the depth of the node itself: its children are indented by level + 1 and its closing
// bracket by level. The caller has already written the indent before the opening bracket.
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
        // The source text comes first because the value may not be able to stand for it: 1e999 is
        // held as infinity, which dump would write as null.
        case Node::Kind::Float: out += n.s.empty() ? Value(n.f).dump() : n.s; return;
        case Node::Kind::String:
            if (n.raw.empty()) append_quoted(out, n.s);
            else out += n.raw;
            return;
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
            // The later of two equal keys wins, as in a value tree. Keys holding half a pair are
            // few: their identities are made for them alone, the rest are sorted as they stand.
            std::vector<std::string> identities;
            // All identities are made before the map takes views of them; adding one later could
            // move the strings and leave those views dangling.
            for (const auto& m : n.members)
                if (!m.key_raw.empty()) identities.push_back(key_identity(m));
            std::map<std::string_view, const Node::Member*> sorted;
            size_t next = 0;
            // next advances for the same members, in the same order, as the loop that filled
            // identities. Both choices are stored strings, so the view never refers to a
            // temporary.
            for (const auto& m : n.members) sorted[m.key_raw.empty() ? m.key : identities[next++]] = &m;
            if (sorted.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [_, m] : sorted) {
                if (!first) out.push_back(',');
                first = false;
                newline(level + 1);
                append_key(out, *m);
                out += ": ";
                write_sorted(out, m->value, level + 1);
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
    // About the size of the text the tree was read from: a file of hundreds of megabytes is not
    // copied over each time its text doubles, with the old copy and the new held at once.
    if (n.start != Node::npos && n.end != Node::npos && n.end > n.start) out.reserve((n.end - n.start) * 9 / 8);
    write_sorted(out, n, 0);
    return out;
}

std::string describe_float(double f) {
    // These have no exponent to parse, so they must return before the digit handling below.
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    // The shortest digits that read back as the same number, written out in plain decimal
    // (no exponent), with ".0" when there is no fraction.
    char buf[64];
    // The longest shortest-form double takes 24 characters, well within the buffer.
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
    // 80.5 is 8.05e+01: digits 805 and exponent 1 give point 2, so the split is 80 and 5.
    int point = 1 + exp;  // digits before the decimal point
    if (point <= 0) {
        // 0.05 is 5e-02, so point is -1 and one zero goes between "0." and the digit.
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        // 1500 is 1.5e+03: point 4 with two digits adds two zeros, giving 1500.0. Zero has the one
        // digit 0 and point 1, giving 0.0.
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
        // next_char moves j past the character it decodes; the loop relies on that to advance, and
        // the default case copies the bytes from i to j as they stand.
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

// Numbers are worded from their value, not their source text: 1e2 is a Float and reads as floating
// point `100.0`, while 100 reads as integer `100`.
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
