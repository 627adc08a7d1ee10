// JSON as the program holds it: Value (a tree whose objects keep keys sorted by their bytes),
// Ordered (records written in field order), and Node, the document-order tree of the strict
// text reader that keeps duplicate keys and where each value ended, so record readers can name
// the first bad key in document order with a line and column.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct Node {
    enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
    struct Member;

    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string s;  // a string's value; a number's text as the source wrote it (empty when made from a Value)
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
};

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
// value when the text is no JSON or nests deeper than kMaxDepth.
Value parse_outside(std::string_view text);

// Strict reader: exactly one JSON value, white space around it, nothing else (no BOM), at most
// kMaxDepth levels. Errors read like "expected `,` or `}` at line 3 column 5".
Result<Node> parse_node(std::string_view text);
// The same for a document the app edits but does not own (the agent's settings and the like):
// a number beyond the range of a double is no error there. Its text is what is written back
// (see indented_sorted); as a value it reads as plus or minus infinity.
Result<Node> parse_node_any_range(std::string_view text);
// The same, as a value tree (a repeated key keeps its later value).
Result<Value> parse_value(std::string_view text);

Node to_node(const Value& v);
Value to_value(const Node& n);

// Writers. Compact: no white space. Indented: two spaces a level, "[]"/"{}" when empty,
// no line break at the end. Invalid UTF-8 in strings is written as U+FFFD.
std::string compact(const Ordered& v);
std::string compact(const Value& v);
// Appends `s` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
void append_quoted(std::string& out, std::string_view s);
std::string indented(const Ordered& v);
std::string indented(const Value& v);

// A document tree as indented text (the layout above) with every object's keys in ascending
// byte order; a key given twice is written once, with its later value. A number read from text
// is written as the text wrote it, so a value the app never touched keeps its exact digits.
std::string indented_sorted(const Node& n);

// What a message says it met: "null", "boolean `true`", "integer `5`", "floating point `80.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Node& n);
std::string describe_float(double f);

}  // namespace marnel::json
