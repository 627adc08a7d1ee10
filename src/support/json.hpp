// JSON as the program holds it: Value (a tree whose objects keep keys sorted by their bytes),
// Ordered (records written in field order), and Node, the document-order tree of the strict
// text reader that keeps duplicate keys and where each value ended, so record readers can name
// the first bad key in document order with a line and column.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A string's literal as the text wrote it, kept only for the rare string that needs it: empty
// costs one pointer in every node, so a tree of many small values stays small.
class Literal {
public:
    Literal() = default;
    Literal(const Literal& o) : text_(o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr) {}
    Literal(Literal&&) noexcept = default;
    Literal& operator=(const Literal& o) {
        if (this != &o) text_ = o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr;
        return *this;
    }
    Literal& operator=(Literal&&) noexcept = default;

    bool empty() const { return !text_ || text_->empty(); }
    size_t size() const { return text_ ? text_->size() : 0; }
    void clear() { text_.reset(); }
    void assign(std::string_view t) {
        if (t.empty()) text_.reset();
        else text_ = std::make_unique<std::string>(t);
    }
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    friend bool operator==(const Literal& a, std::string_view b) { return a.view() == b; }

private:
    std::unique_ptr<std::string> text_;
};

struct Node {
    enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
    struct Member;

    Node();  // every member has its initial value below, the number's union too

    Kind kind = Kind::Null;
    bool b = false;
    // A number's value: `u` for UInt, `i` for Int, `f` for Float (the one its kind names).
    union {
        uint64_t u = 0;
        int64_t i;
        double f;
    };
    std::string s;  // a string's value; a number's text as the source wrote it (empty when made from a Value)
    // A string the agent's reader took with half a surrogate pair in it: its literal as the text
    // wrote it, quotes included, which the writers give back (`s` shows each half as U+FFFD).
    // Empty for every other node.
    Literal raw;
    std::vector<Node> items;
    std::vector<Member> members;
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t start = npos;  // offsets into the source text; npos for nodes made from a Value
    size_t end = npos;
};

struct Node::Member {
    std::string key;
    size_t key_end = Node::npos;
    Node value;
    Literal key_raw;  // as Node::raw, for the key
};

inline Node::Node() {}

// A member's key as the agent's runtime tells keys apart, by their UTF-16 units: in UTF-8, with
// half a surrogate pair as the three bytes its unit would take, so two keys that show alike
// differ when the halves they hold differ, and keys sort as their bytes do.
std::string key_identity(const Node::Member& m);
bool same_key(const Node::Member& a, const Node::Member& b);

// The value of an object's member `key` as readers take it: the last one when the key repeats.
// Null when there is none.
inline Node* last_member(Node& obj, std::string_view key) {
    for (auto it = obj.members.rbegin(); it != obj.members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}
inline const Node* last_member(const Node& obj, std::string_view key) {
    return last_member(const_cast<Node&>(obj), key);
}

// Where a read stopped, for messages. Without text (a value tree) no position is added.
struct Source {
    std::string_view text;
    bool has_text = false;
    std::string at(size_t offset) const;  // " at line L column C" or ""
};

// How deeply arrays and objects may nest in JSON from outside (files, the page's calls, a
// helper's output). The agent's files and the page's calls nest a handful of levels; every
// reader and writer here recurses once per level, and 128 levels stay far from the stack of
// any thread while no real document comes near them. Deeper input is refused with
// kTooDeep, so a value that one reader accepted, any other reader accepts too.
inline constexpr size_t kMaxDepth = 128;
inline constexpr const char* kTooDeep = "recursion limit exceeded";

// True when arrays and objects nest more than `limit` levels in the text (brackets inside
// strings do not count; the text need not be valid JSON). Reads the text once, recurses never.
bool text_deeper_than(std::string_view text, size_t limit = kMaxDepth);
// The same for a value tree, walked without recursion.
bool deeper_than(const Value& v, size_t limit = kMaxDepth);

// The general reader for outside text that need not follow the record rules: a discarded
// value when the text is no JSON or nests deeper than kMaxDepth. A text the value tree's own
// reader refuses is read as the agent's runtime reads it (parse_agent_value).
Value parse_outside(std::string_view text);

// Strict reader: exactly one JSON value, white space around it, nothing else (no BOM), at most
// kMaxDepth levels. Errors read like "expected `,` or `}` at line 3 column 5".
Result<Node> parse_node(std::string_view text);
// The same, as a value tree (a repeated key keeps its later value).
Result<Value> parse_value(std::string_view text);
// The agent's own files, read as its runtime (JavaScript) reads JSON, which takes two things the
// strict reader refuses. A number beyond the range of a double: its text is what is written back
// (see indented_sorted); as a value it reads as plus or minus infinity. A string escape holding
// half a surrogate pair (a lone "\ud83d" or "\ude00", or a pair the wrong way round), which the
// runtime writes for a text cut inside a character: each half shows as U+FFFD, and the string
// keeps its literal (Node::raw, Member::key_raw) for the writers.
Result<Node> parse_agent_node(std::string_view text);
Result<Value> parse_agent_value(std::string_view text);
// parse_agent_node for a document of which a reader wants a few top-level members (the MCP
// listing wants the `mcpServers` of ~/.claude.json, not every project's prompt history): the
// whole text is read and must be JSON as there, with the same errors, but of an object root only
// the members named by `keys` are built, each time one is given, in document order; the others
// are checked and left out. A root of any other kind is built whole. Only what is built counts
// against the tree's room, so a text of hundreds of megabytes costs little beyond its bytes.
Result<Node> parse_agent_members(std::string_view text, std::span<const std::string_view> keys);
inline Result<Node> parse_agent_members(std::string_view text, std::initializer_list<std::string_view> keys) {
    return parse_agent_members(text, std::span<const std::string_view>(keys.begin(), keys.size()));
}

Node to_node(const Value& v);
Value to_value(const Node& n);

// Writers. Compact: no white space. Indented: two spaces a level, "[]"/"{}" when empty,
// no line break at the end. Invalid UTF-8 in strings is written as U+FFFD.
std::string compact(const Ordered& v);
std::string compact(const Value& v);
// Appends `s` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
void append_quoted(std::string& out, std::string_view s);
// Appends a member's key as a JSON string literal: the literal it was read with when it holds half
// a surrogate pair.
void append_key(std::string& out, const Node::Member& m);
std::string indented(const Ordered& v);
std::string indented(const Value& v);

// A document tree as indented text (the layout above) with every object's keys in ascending
// byte order (a half pair counting as its UTF-16 unit in the UTF-8 form); a key given twice
// (same_key) is written once, with its later value. A number read from text is written as the
// text wrote it, and a string holding half a pair as its literal, so a value the app never
// touched keeps its exact text.
std::string indented_sorted(const Node& n);

// What a message says it met: "null", "boolean `true`", "integer `5`", "floating point `80.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Node& n);
std::string describe_float(double f);

}  // namespace marnel::json
