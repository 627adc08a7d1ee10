// Fast readers for the agent's JSON: one transcript line as the session store reads it, and
// the shared JSON front end (simdjson in front, the grammar of the agent's runtime behind it for
// every text simdjson refuses), with one set of questions the store's readers ask of either's
// values.
#pragma once
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace marnel::sessions::detail {

// Bytes that must be readable past the end of a text handed to the parser without copying.
inline constexpr size_t kJsonPadding = simdjson::SIMDJSON_PADDING;

// Parses one JSON document. simdjson reads it when it can; a text it refuses (an integer beyond
// 64 bits, half a surrogate pair, a number beyond a double's range, or no JSON at all) is read
// by json::parse_agent_node, which decides. `padded` says the caller guarantees kJsonPadding
// readable bytes after `text`. Nesting deeper than json::kMaxDepth is not JSON, as for every
// other reader.
class JsonReader {
public:
    JsonReader();
    bool parse(std::string_view text, bool padded);
    // After a parse: whether simdjson read it, and the document as the one or the other read it
    // (the node stays until the next parse).
    bool fast() const { return fast_; }
    simdjson::dom::element element() const { return element_; }
    const json::Node& node() const { return node_; }

private:
    bool renew();

    simdjson::dom::parser parser_;
    simdjson::dom::element element_;
    json::Node node_;
    bool fast_ = false;
    bool ready_ = false;  // the parser has all it needs to parse
};

// What the store's readers ask of a value, for simdjson's elements and the grammar's nodes alike.
inline std::optional<std::string_view> string_of(simdjson::dom::element e) {
    std::string_view s;
    if (e.get_string().get(s)) return std::nullopt;
    return s;
}
inline std::optional<std::string_view> string_of(const json::Node& n) {
    if (n.kind != json::Node::Kind::String) return std::nullopt;
    return std::string_view(n.s);
}
inline bool is_null(simdjson::dom::element e) { return e.is_null(); }
inline bool is_null(const json::Node& n) { return n.kind == json::Node::Kind::Null; }
inline bool is_true(simdjson::dom::element e) { return e.is_bool() && e.get_bool().value_unsafe(); }
inline bool is_true(const json::Node& n) { return n.kind == json::Node::Kind::Bool && n.b; }
inline bool is_object(simdjson::dom::element e) { return e.is_object(); }
inline bool is_object(const json::Node& n) { return n.kind == json::Node::Kind::Object; }
inline bool is_array(simdjson::dom::element e) { return e.is_array(); }
inline bool is_array(const json::Node& n) { return n.kind == json::Node::Kind::Array; }
// A number written without fraction or exponent that is not below zero.
inline std::optional<uint64_t> natural_of(simdjson::dom::element e) {
    if (e.type() == simdjson::dom::element_type::UINT64) return e.get_uint64().value_unsafe();
    if (e.type() == simdjson::dom::element_type::INT64 && e.get_int64().value_unsafe() >= 0)
        return static_cast<uint64_t>(e.get_int64().value_unsafe());
    return std::nullopt;
}
inline std::optional<uint64_t> natural_of(const json::Node& n) {
    if (n.kind == json::Node::Kind::UInt) return n.u;
    if (n.kind == json::Node::Kind::Float && n.s == "-0") return 0;  // as simdjson takes it
    return std::nullopt;
}
// An array's size; an object's members in document order, repeated keys included.
inline size_t item_count(simdjson::dom::element e) {
    const simdjson::dom::array items = e.get_array().value_unsafe();
    return items.size();
}
inline size_t item_count(const json::Node& n) { return n.items.size(); }
template <class F>
void each_item(simdjson::dom::element e, F&& f) {
    const simdjson::dom::array items = e.get_array().value_unsafe();  // a copy: the result is a temporary
    for (simdjson::dom::element x : items) f(x);
}
template <class F>
void each_item(const json::Node& n, F&& f) {
    for (const json::Node& x : n.items) f(x);
}
template <class F>
void each_member(simdjson::dom::element e, F&& f) {
    const simdjson::dom::object members = e.get_object().value_unsafe();  // a copy: the result is a temporary
    for (auto field : members) f(field.key, field.value);
}
template <class F>
void each_member(const json::Node& n, F&& f) {
    for (const auto& m : n.members) f(std::string_view(m.key), m.value);
}

// A value kept past the loop that met it: simdjson's element is a handle, the node stays put.
inline simdjson::dom::element hold(simdjson::dom::element e) { return e; }
inline const json::Node* hold(const json::Node& n) { return &n; }
inline simdjson::dom::element held(simdjson::dom::element e) { return e; }
inline const json::Node& held(const json::Node* n) { return *n; }

struct TextBlock {
    std::optional<std::string_view> type;  // when a string
    std::optional<std::string_view> text;  // when a string
};

// What the store reads of one transcript line. Views point into the reader and stay valid
// until its next parse.
struct LineView {
    bool object = false;
    bool has_session_id = false;
    std::optional<std::string_view> type;  // top-level `type` when a string
    bool is_meta = false;                  // top-level `isMeta` is the boolean true
    bool has_message = false;
    bool message_object = false;
    std::optional<std::string_view> role;   // `message.role` when a string
    std::optional<std::string_view> model;  // `message.model` when a string
    enum class Content { None, String, Array, Other };
    Content content = Content::None;
    std::string_view content_text;  // for a string content
    std::vector<TextBlock> blocks;  // for an array content, one per element
};

class LineReader {
public:
    // False when the line is not JSON (invalid UTF-8 included).
    bool read(std::string_view line, bool padded, LineView& out);

private:
    JsonReader json_;
};

}  // namespace marnel::sessions::detail
