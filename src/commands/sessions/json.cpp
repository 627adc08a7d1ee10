#include "commands/sessions/json.hpp"

namespace marnel::sessions::detail {

namespace dom = simdjson::dom;

JsonReader::JsonReader() { ready_ = renew(); }

// simdjson's parser whose allocation failed part of the way keeps the room it got and loses its
// depth, and then parses into stacks it does not have (it checks only the room): once memory
// ran out it is made anew before it parses again. Until then the grammar reads alone.
bool JsonReader::renew() {
    parser_ = simdjson::dom::parser();
    return parser_.allocate(4096, json::kMaxDepth) == simdjson::SUCCESS;
}

bool JsonReader::parse(std::string_view text, bool padded) {
    if (!ready_) ready_ = renew();
    if (ready_) {
        auto r = parser_.parse(text.data(), text.size(), !padded);
        if (r.error() == simdjson::SUCCESS) {
            element_ = r.value_unsafe();
            fast_ = true;
            return true;
        }
        if (r.error() == simdjson::MEMALLOC) ready_ = false;
    }
    fast_ = false;
    auto n = json::parse_agent_node(text);
    if (!n) return false;
    node_ = std::move(*n);
    return true;
}

namespace {

// The store's view of a line's document, as either reader gave it.
template <class E>
void view_of(const E& doc, LineView& v) {
    if (!is_object(doc)) return;
    v.object = true;
    std::optional<decltype(hold(doc))> message, content;
    each_member(doc, [&](std::string_view k, const E& value) {
        if (k == "sessionId") {
            v.has_session_id = true;
        } else if (k == "type") {
            v.type = string_of(value);
        } else if (k == "isMeta") {
            v.is_meta = is_true(value);
        } else if (k == "message") {
            message = hold(value);
        }
    });
    if (!message) return;
    v.has_message = true;
    if (!is_object(held(*message))) return;
    v.message_object = true;
    each_member(held(*message), [&](std::string_view k, const E& value) {
        if (k == "role") v.role = string_of(value);
        else if (k == "model") v.model = string_of(value);
        else if (k == "content") content = hold(value);
    });
    if (!content) return;
    const auto& c = held(*content);
    if (auto s = string_of(c)) {
        v.content = LineView::Content::String;
        v.content_text = *s;
    } else if (is_array(c)) {
        v.content = LineView::Content::Array;
        each_item(c, [&](const E& e) {
            TextBlock b;
            if (is_object(e)) {
                each_member(e, [&](std::string_view k, const E& value) {
                    if (k == "type") b.type = string_of(value);
                    else if (k == "text") b.text = string_of(value);
                });
            }
            v.blocks.push_back(b);
        });
    } else {
        v.content = LineView::Content::Other;
    }
}

}  // namespace

bool LineReader::read(std::string_view line, bool padded, LineView& v) {
    v = LineView{};
    if (!json_.parse(line, padded)) return false;
    if (json_.fast()) view_of(json_.element(), v);
    else view_of(json_.node(), v);
    return true;
}

}  // namespace marnel::sessions::detail
