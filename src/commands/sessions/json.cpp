#include "commands/sessions/json.hpp"

#include "support/json.hpp"

namespace marnel::sessions::detail {

namespace dom = simdjson::dom;

JsonReader::JsonReader() {
    if (parser_.allocate(4096, json::kMaxDepth) != simdjson::SUCCESS) { /* parse() allocates then */
    }
}

bool JsonReader::parse(std::string_view text, bool padded, dom::element& out) {
    auto r = parser_.parse(text.data(), text.size(), !padded);
    if (r.error() == simdjson::STRING_ERROR) {
        // simdjson refuses half a surrogate pair, which the agent's runtime writes for a text cut
        // inside a character and reads as U+FFFD: the same text with "\ufffd" in its place.
        mended_.assign(text);
        if (!json::mend_lone_surrogates(mended_)) return false;
        text = mended_;
        r = parser_.parse(mended_);
    }
    if (r.error() == simdjson::SUCCESS) {
        out = r.value_unsafe();
        return true;
    }
    if (r.error() != simdjson::NUMBER_ERROR) return false;
    // A number simdjson cannot hold: let the agent's reader decide whether the text is JSON (it
    // takes a number beyond a double's range as the agent's runtime does, as infinity, where the
    // general reader refuses the line and with it the session), then hand simdjson the same
    // value with such numbers written as floating point, an infinite one as null. (simdjson may
    // stop at the number before it sees how deep the text nests; that reader and the writer
    // recurse, so the depth is checked first.)
    if (json::text_deeper_than(text)) return false;
    auto v = json::parse_agent_value(text);
    if (!v) return false;
    scratch_ = v->dump(-1, ' ', false, json::Value::error_handler_t::strict);
    auto again = parser_.parse(scratch_);
    if (again.error() != simdjson::SUCCESS) return false;
    out = again.value_unsafe();
    return true;
}

bool LineReader::read(std::string_view line, bool padded, LineView& v) {
    v = LineView{};
    dom::element doc;
    if (!json_.parse(line, padded, doc)) return false;
    if (!doc.is_object()) return true;
    v.object = true;
    std::optional<dom::element> message;
    dom::object members = doc.get_object().value_unsafe();
    for (auto field : members) {
        std::string_view k = field.key;
        if (k == "sessionId") {
            v.has_session_id = true;
        } else if (k == "type") {
            v.type.reset();
            if (field.value.is_string()) v.type = field.value.get_string().value_unsafe();
        } else if (k == "isMeta") {
            v.is_meta = field.value.is_bool() && field.value.get_bool().value_unsafe();
        } else if (k == "message") {
            message = field.value;
        }
    }
    if (!message) return true;
    v.has_message = true;
    if (!message->is_object()) return true;
    v.message_object = true;
    std::optional<dom::element> content;
    dom::object message_members = message->get_object().value_unsafe();
    for (auto field : message_members) {
        std::string_view k = field.key;
        if (k == "role") {
            v.role.reset();
            if (field.value.is_string()) v.role = field.value.get_string().value_unsafe();
        } else if (k == "model") {
            v.model.reset();
            if (field.value.is_string()) v.model = field.value.get_string().value_unsafe();
        } else if (k == "content") {
            content = field.value;
        }
    }
    if (!content) return true;
    if (content->is_string()) {
        v.content = LineView::Content::String;
        v.content_text = content->get_string().value_unsafe();
    } else if (content->is_array()) {
        v.content = LineView::Content::Array;
        dom::array items = content->get_array().value_unsafe();
        for (dom::element e : items) {
            TextBlock b;
            if (e.is_object()) {
                dom::object block = e.get_object().value_unsafe();
                for (auto field : block) {
                    if (field.key == "type") {
                        b.type.reset();
                        if (field.value.is_string()) b.type = field.value.get_string().value_unsafe();
                    } else if (field.key == "text") {
                        b.text.reset();
                        if (field.value.is_string()) b.text = field.value.get_string().value_unsafe();
                    }
                }
            }
            v.blocks.push_back(b);
        }
    } else {
        v.content = LineView::Content::Other;
    }
    return true;
}

}  // namespace marnel::sessions::detail
