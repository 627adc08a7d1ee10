/*
 * Turns the text of a client frame into one of eight typed messages, and writes the server's
 * messages as JSON text. Reading goes from a depth check to a node tree, then to a tag lookup in
 * one table of kinds, then to a list of slots that a single builder moves into the message;
 * objects are matched by key, arrays by place. A frame that was refused for its size or nesting
 * can be streamed through once more, without a tree, to learn whether it was an Invoke and which
 * request_id to answer. The writers join literal pieces by hand, which keeps `type` first.
 */
#include "remote/messages.hpp"

#include <array>

#include "support/base64.hpp"
#include "support/json_shape.hpp"
#include "support/utf.hpp"

namespace marnel::remote {

namespace {

using json::Node;

// The two Opt kinds take a missing key and null alike as none. Any must be there, but null counts
// as a value for it.
enum class Kind { Text, U16, OptText, OptTexts, Any };

struct FieldDef {
    std::string_view name;
    Kind kind;
};

// One row of the table below: the place of a field in `fields` is also its slot number in build
// and, plus one, its place in the array form.
struct VariantFields {
    std::string_view tag;
    std::vector<FieldDef> fields;
};

// The eight kinds in their declared order; the fields in their declared (array) order.
const std::array<VariantFields, 8>& variants() {
    // The index of a row is the number build switches on, and the order of its fields is the slot
    // order build reads. Moving a row or a field here without the same change in build would fill
    // the wrong members.
    static const std::array<VariantFields, 8> v{{
        {"Auth", {{"token", Kind::Text}}},
        {"PtyWrite", {{"id", Kind::Text}, {"data", Kind::Text}}},
        {"PtyResize", {{"id", Kind::Text}, {"cols", Kind::U16}, {"rows", Kind::U16}}},
        {"PtySpawn",
         {{"id", Kind::Text},
          {"cols", Kind::U16},
          {"rows", Kind::U16},
          {"cwd", Kind::OptText},
          {"args", Kind::OptTexts},
          {"session_id", Kind::OptText}}},
        {"PtyKill", {{"id", Kind::Text}}},
        {"Invoke", {{"request_id", Kind::Text}, {"command", Kind::Text}, {"args", Kind::Any}}},
        {"StartWatch", {{"watch_id", Kind::Text}, {"path", Kind::Text}}},
        {"StopWatch", {{"watch_id", Kind::Text}}},
    }};
    return v;
}

// One field's value as read; `present` false for an optional field that is none.
struct Slot {
    // Besides this flag only the member that fits the field's kind is filled; the others keep
    // their defaults.
    bool present = false;
    std::string text;
    uint16_t u16 = 0;
    std::vector<std::string> texts;
    json::Value any;
};

// A null `n` means the key was not in the object; a JSON null arrives as a node of kind Null. The
// array form passes a node for every field, so there only the second case occurs.
Result<Slot> read_field(const FieldDef& f, const Node* n) {
    Slot s;
    auto bad = [&](std::string_view want) {
        return err("field `" + std::string(f.name) + "`: expected " + std::string(want));
    };
    if (n == nullptr) {
        if (f.kind == Kind::OptText || f.kind == Kind::OptTexts) return s;
        return err("missing field `" + std::string(f.name) + "`");
    }
    switch (f.kind) {
        case Kind::Text:
            if (n->kind != Node::Kind::String) return bad("a string");
            s.text = n->s;
            break;
        case Kind::U16:
            // The range is checked before the cast, which would otherwise wrap: 65535 passes,
            // while 65536 would become 0.
            if (n->kind != Node::Kind::UInt || n->u > 65535) return bad("an integer from 0 to 65535");
            s.u16 = static_cast<uint16_t>(n->u);
            break;
        case Kind::OptText:
            // Returns with `present` still false, so null reads the same as a missing key.
            if (n->kind == Node::Kind::Null) return s;
            if (n->kind != Node::Kind::String) return bad("a string or null");
            s.text = n->s;
            break;
        case Kind::OptTexts:
            if (n->kind == Node::Kind::Null) return s;
            if (n->kind != Node::Kind::Array) return bad("a list of strings or null");
            // One element that is no string refuses the whole list. An empty list runs no turn and
            // still ends up present, so it stays distinct from null.
            for (const auto& e : n->items) {
                if (e.kind != Node::Kind::String) return bad("a list of strings or null");
                s.texts.push_back(e.s);
            }
            break;
        case Kind::Any: s.any = json::to_value(*n); break;
    }
    s.present = true;
    return s;
}

// Moves the text out, so a slot can be asked only once.
std::optional<std::string> opt_text(Slot& s) {
    return s.present ? std::optional<std::string>(std::move(s.text)) : std::nullopt;
}

// Relies on `v` holding one slot for each field of the row, in row order, as both callers fill it.
// For PtySpawn, v[3] is cwd, v[4] is args and v[5] is session_id. The default case stands for
// index 7, since find_tag returns no index past the table.
ClientMessage build(size_t variant, std::vector<Slot>& v) {
    switch (variant) {
        case 0: return Auth{std::move(v[0].text)};
        case 1: return PtyWrite{std::move(v[0].text), std::move(v[1].text)};
        case 2: return PtyResize{std::move(v[0].text), v[1].u16, v[2].u16};
        case 3: {
            PtySpawn p{std::move(v[0].text), v[1].u16, v[2].u16, opt_text(v[3]), std::nullopt, opt_text(v[5])};
            if (v[4].present) p.args = std::move(v[4].texts);
            return p;
        }
        case 4: return PtyKill{std::move(v[0].text)};
        case 5: return Invoke{std::move(v[0].text), std::move(v[1].text), std::move(v[2].any)};
        case 6: return StartWatch{std::move(v[0].text), std::move(v[1].text)};
        default: return StopWatch{std::move(v[0].text)};
    }
}

// Gives the tag's index in variants(). The match is exact, so "invoke" is an unknown type.
Result<size_t> find_tag(const Node& n) {
    if (n.kind != Node::Kind::String) return err("`type` must be a string");
    const auto& vs = variants();
    for (size_t k = 0; k < vs.size(); ++k)
        if (vs[k].tag == n.s) return k;
    return err("unknown message type");
}

// Members may come in any order and unknown keys are passed over. A repeated `type` or declared
// field is an error instead of letting the first or last one win, which is why both loops run on
// after a match.
Result<ClientMessage> from_object(const Node& n) {
    const Node* tag = nullptr;
    for (const auto& m : n.members) {
        if (m.key != "type") continue;
        if (tag != nullptr) return err("duplicate field `type`");
        tag = &m.value;
    }
    if (tag == nullptr) return err("missing field `type`");
    auto which = find_tag(*tag);
    if (!which) return std::move(which).take_error();
    const VariantFields& variant = variants()[*which];
    std::vector<Slot> slots;
    // Walking the declared fields, not the members, puts the slots in the order build expects
    // whatever the order in the text.
    for (const auto& f : variant.fields) {
        const Node* v = nullptr;
        for (const auto& m : n.members) {
            if (m.key != f.name) continue;
            if (v != nullptr) return err("duplicate field `" + std::string(f.name) + "`");
            v = &m.value;
        }
        auto s = read_field(f, v);
        if (!s) return std::move(s).take_error();
        slots.push_back(std::move(s).value());
    }
    return build(*which, slots);
}

// Here the tag is element 0 and field k is element k + 1.
Result<ClientMessage> from_array(const Node& n) {
    if (n.items.empty()) return err("empty array");
    auto which = find_tag(n.items[0]);
    if (!which) return std::move(which).take_error();
    const VariantFields& variant = variants()[*which];
    // Optional fields need their place too: a PtySpawn array has 7 elements, with null for each
    // value that is none.
    if (n.items.size() != variant.fields.size() + 1) return err("wrong number of elements");
    std::vector<Slot> slots;
    for (size_t k = 0; k < variant.fields.size(); ++k) {
        auto s = read_field(variant.fields[k], &n.items[k + 1]);
        if (!s) return std::move(s).take_error();
        slots.push_back(std::move(s).value());
    }
    return build(*which, slots);
}

// Follows a text's top level, without building any tree, for what an Invoke needs there: the
// tag, and each of its fields once (their values only as far as the fields' types go).
class InvokeShape {
public:
    using Json = json::Value;

    // Mirrors what from_object and from_array ask of an Invoke: four elements in the array form
    // (the tag and three fields), or each of the four keys exactly once in the object form. The
    // kind of `args` is not looked at.
    bool is_invoke() const {
        if (array_) return elements_ == 4 && tag_ok_ && request_id_ && command_ok_;
        return tags_ == 1 && tag_ok_ && ids_ == 1 && request_id_ && commands_ == 1 && command_ok_ && args_ == 1;
    }
    // Call only after is_invoke() was true; before that the optional may be empty.
    const std::string& request_id() const { return *request_id_; }

    // The parser calls the functions from here on, and a false return stops it. Only strings are
    // handed on with their text, since the checks need no more of other scalars than that they are
    // no string.
    bool null() { return scalar(nullptr); }
    bool boolean(bool) { return scalar(nullptr); }
    bool number_integer(Json::number_integer_t) { return scalar(nullptr); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(nullptr); }
    bool string(Json::string_t& s) { return scalar(&s); }
    bool binary(Json::binary_t&) { return scalar(nullptr); }
    bool start_object(size_t) { return open(false); }
    bool start_array(size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        // Keys of nested objects are ignored, so a "type" inside `args` is not counted as the
        // message's own.
        if (depth_ == 1) key_ = std::move(k);
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // The outermost container settles which form is read. One opened directly inside it is itself
    // a top-level value, though no string; deeper ones only move the depth. In
    // {"type":"Invoke","args":{"a":[1]}} the object of `args` counts once and the list in it not
    // at all.
    bool open(bool array) {
        if (depth_ == 0) array_ = array;
        else if (depth_ == 1) value(nullptr);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool scalar(Json::string_t* s) {
        if (depth_ == 0) return false;  // a bare value is no message
        if (depth_ == 1) value(s);
        return true;
    }
    // One value at the top level: a member's (by its key) or an array's element (by its place).
    void value(Json::string_t* s) {
        if (array_) {
            // Counts every element, so that an array with a fifth one fails is_invoke().
            const size_t at = elements_++;
            if (at == 0) tag_ok_ = s != nullptr && *s == "Invoke";
            if (at == 1 && s != nullptr) request_id_ = std::move(*s);
            if (at == 2) command_ok_ = s != nullptr;
            return;
        }
        if (key_ == "type") {
            // The counters go up whatever the value's kind, so a key given twice is caught even if
            // one of its values is no string.
            ++tags_;
            tag_ok_ = s != nullptr && *s == "Invoke";
        } else if (key_ == "request_id") {
            ++ids_;
            if (s != nullptr) request_id_ = std::move(*s);
        } else if (key_ == "command") {
            ++commands_;
            command_ok_ = s != nullptr;
        } else if (key_ == "args") {
            ++args_;
        }
    }

    // Number of containers open now: 1 means directly inside the message.
    size_t depth_ = 0;
    bool array_ = false;
    std::string key_;
    size_t elements_ = 0;
    int tags_ = 0, ids_ = 0, commands_ = 0, args_ = 0;
    bool tag_ok_ = false, command_ok_ = false;
    std::optional<std::string> request_id_;
};

// Why a text is beyond what the reader takes, when it is.
std::optional<std::string> beyond_bounds(std::string_view text) {
    // Both texts begin with a verb because they are appended to "its message ". Depth is tested
    // first, so a text beyond both bounds is reported as too deep.
    if (json::text_deeper_than(text, kMaxMessageDepth))
        return "nests deeper than " + std::to_string(kMaxMessageDepth) + " levels";
    const json::Shape shape = json::measure(text);
    if (json::node_tree_bytes(shape) > json::tree_room(text.size())) {
        return "holds too many values for its size (" + std::to_string(shape.items + shape.members) + " values in " +
               std::to_string(text.size()) + " bytes)";
    }
    return std::nullopt;
}

}  // namespace

std::optional<RefusedInvoke> refused_invoke(std::string_view text) {
    auto why = beyond_bounds(text);
    // Within the bounds, the frame failed for some other reason and gets no answer.
    if (!why) return std::nullopt;
    // The whole text is read once more, as JSON, but only to see its top level: its nesting
    // costs a bit a level and no tree is built.
    InvokeShape shape;
    // The parse must succeed before the shape is asked: text that breaks off or is followed by
    // more is no JSON, whatever its top level looked like so far.
    if (!json::Value::sax_parse(text.begin(), text.end(), &shape) || !shape.is_invoke()) return std::nullopt;
    return RefusedInvoke{shape.request_id(), "The command was not run: its message " + *why};
}

Result<ClientMessage> parse_client_message(std::string_view text) {
    // The same depth guard as every reader of outside text, one level tighter for messages.
    if (json::text_deeper_than(text, kMaxMessageDepth)) return err(json::kTooDeep);
    // The tree keeps an object's members as a list, which lets from_object see repeated keys.
    auto n = json::parse_node(text);
    if (!n) return std::move(n).take_error();
    if (n->kind == Node::Kind::Object) return from_object(*n);
    if (n->kind == Node::Kind::Array) return from_array(*n);
    return err("a message is an object or an array");
}

void append_json_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

std::string auth_result(bool success, std::optional<std::string_view> error) {
    std::string out = success ? R"({"type":"AuthResult","success":true)" : R"({"type":"AuthResult","success":false)";
    // Depends only on whether a text was given, not on `success`; without one the key is left out.
    if (error) {
        out += R"(,"error":)";
        append_json_string(out, *error);
    }
    out.push_back('}');
    return out;
}

std::string pty_output(std::string_view id, std::string_view bytes) {
    std::string out;
    // The fixed pieces and the id's quotes take 38 bytes, and base64 takes 4 for each 3 begun: 5
    // bytes give (5 + 2) / 3 * 4 = 8. An id that needs escapes only makes the string grow once
    // more.
    out.reserve(40 + id.size() + (bytes.size() + 2) / 3 * 4);
    out += R"({"type":"PtyOutput","id":)";
    append_json_string(out, id);
    out += R"(,"data":")";
    // Base64 text has no quote, backslash or control character, so it goes between the literal
    // quotes without escaping.
    base64_append(out, bytes);
    out += "\"}";
    return out;
}

// Output is gathered as raw bytes first and encoded at the end. For the items A "x", B "y", A "z",
// exit of A, A "w" the frames are A "xz", B "y", exit of A, A "w".
std::vector<std::string> pty_frames(const std::vector<pty::PtyEvent>& items) {
    struct Frame {
        // Borrowed from `items`, which outlives the frames.
        const std::string* id;
        bool exit;
        std::string bytes;
    };
    std::vector<Frame> frames;
    // Holds indices, since a pointer into `frames` would dangle when that vector grows.
    std::vector<size_t> open;  // frames still taking output, one per terminal
    // Gives a place in `open`, not in `frames`; open.size() means the terminal has no open frame.
    auto open_for = [&](const std::string& id) {
        for (size_t k = 0; k < open.size(); ++k)
            if (*frames[open[k]].id == id) return k;
        return open.size();
    };
    // An upper bound for any single frame, reserved below so that joining does not regrow its
    // string.
    size_t total = 0;
    for (const auto& e : items) total += e.data.size();
    for (const auto& e : items) {
        size_t k = open_for(e.id);
        if (e.kind == pty::PtyEvent::Kind::Exit) {
            // Closes the terminal's frame, so output after the exit starts a new one behind it. An
            // exit with no output before it still gets its frame.
            if (k < open.size()) open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
            frames.push_back({&e.id, true, {}});
            continue;
        }
        if (k == open.size()) {
            open.push_back(frames.size());
            frames.push_back({&e.id, false, {}});
            frames.back().bytes.reserve(total);
        }
        frames[open[k]].bytes += e.data;
    }
    std::vector<std::string> out;
    out.reserve(frames.size());
    // The joined bytes are encoded in one go, as pieces encoded apart would leave padding in the
    // middle: "ab" and "c" give "YWI=" and "Yw==", but "abc" gives "YWJj".
    for (const auto& f : frames) out.push_back(f.exit ? pty_exit(*f.id) : pty_output(*f.id, f.bytes));
    return out;
}

std::string pty_exit(std::string_view id) {
    std::string out = R"({"type":"PtyExit","id":)";
    append_json_string(out, id);
    out.push_back('}');
    return out;
}

std::string invoke_result(std::string_view request_id, const Result<json::Value>& outcome) {
    std::string out = R"({"type":"InvokeResult","request_id":)";
    append_json_string(out, request_id);
    if (outcome) {
        out += R"(,"result":)";
        out += json::compact(outcome.value());
    } else {
        out += R"(,"error":)";
        append_json_string(out, outcome.error());
    }
    out.push_back('}');
    return out;
}

std::string file_changed(std::string_view watch_id, const std::optional<json::Value>& data) {
    std::string out = R"({"type":"FileChanged","watch_id":)";
    append_json_string(out, watch_id);
    // An optional that holds a JSON null still writes the key; only an empty one leaves it out.
    if (data) {
        out += R"(,"data":)";
        out += json::compact(*data);
    }
    out.push_back('}');
    return out;
}

}  // namespace marnel::remote
