/*
 * Turns the page's JSON messages into command and platform calls, and builds the texts and binary
 * frames that go back. Bridge::receive guards take, which sorts a message by kind: flow and keys
 * messages end there, while a call gets a reply object or callback bound to the sink and its id.
 * Answers, channel items and events leave through one PageSink, so the order of posting is the
 * order the page sees. Messages are spliced by hand around values that are JSON already; names and
 * error texts are escaped first.
 */
#include "app/bridge.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <exception>

#include "app/dispatcher.hpp"
#include "app/page_router.hpp"
#include "app/services.hpp"
#include "pty/output_payload.hpp"
#include "support/log.hpp"

namespace marnel::app {

using json::Value;

namespace {

// Quotes and escapes a text through the JSON library, so that a quote or backslash in an event
// name or error cannot break the message it is spliced into.
std::string json_string(std::string_view s) { return json::compact(Value(std::string(s))); }

std::string channel_head(uint64_t channel) {
    return "{\"kind\":\"channel\",\"channel\":" + std::to_string(channel) + ",\"item\":";
}

bool id_char(UChar32 c) {
    if (c == '-' || c == '/' || c == ':' || c == '_') return true;
    // U8_NEXT reports an ill-formed sequence as a negative value, so an id with broken UTF-8 is
    // refused here.
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto t = u_charType(c);
    // Wider than the decimal digits: letter numbers such as a Roman numeral sign and other numbers
    // such as a superscript two pass too.
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Checks whole code points, not bytes, and stops at the first one refused. An empty id passes,
// since the loop never runs.
bool plain_id(std::string_view id) {
    const auto* s = reinterpret_cast<const uint8_t*>(id.data());
    int32_t len = static_cast<int32_t>(id.size()), i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (!id_char(c)) return false;
    }
    return true;
}

class SinkChannel : public commands::Channel {
public:
    SinkChannel(std::shared_ptr<PageSink> sink, uint64_t id) : sink_(std::move(sink)), id_(id) {}
    void send(std::string json_text) override {
        // An empty text would leave nothing after "item": and make the message invalid JSON, so it
        // goes out as null.
        sink_->post_parts(channel_head(id_), json_text.empty() ? std::string("null") : std::move(json_text), "}");
    }

private:
    std::shared_ptr<PageSink> sink_;
    uint64_t id_;
};

// When a message does not parse, its id may still be readable: the top-level "id" key that
// comes before the fault.
std::optional<uint64_t> salvage_id(std::string_view text) {
    // Keeps an unsigned number only when it directly follows an "id" key at depth 1. In
    // {"id":7,"args":{"id":9} the inner key is at depth 2, so 7 stays even though the text is cut
    // off.
    struct Sax : json::Value::json_sax_t {
        int depth = 0;
        bool at_id = false;
        std::optional<uint64_t> id;
        bool null() override { return scalar(); }
        bool boolean(bool) override { return scalar(); }
        bool number_integer(number_integer_t) override { return scalar(); }
        bool number_unsigned(number_unsigned_t v) override {
            if (at_id && depth == 1) id = v;
            return scalar();
        }
        bool number_float(number_float_t, const string_t&) override { return scalar(); }
        bool string(string_t&) override { return scalar(); }
        bool binary(binary_t&) override { return scalar(); }
        bool start_object(std::size_t) override { return open(); }
        bool key(string_t& k) override {
            at_id = depth == 1 && k == "id";
            return true;
        }
        bool end_object() override { return close(); }
        bool start_array(std::size_t) override { return open(); }
        bool end_array() override { return close(); }
        // Returning false ends the parse; an id met before the fault is kept.
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
        bool scalar() {
            at_id = false;
            return true;
        }
        bool open() {
            // The value of "id" is a container, so numbers inside it must not be taken for the id.
            at_id = false;
            ++depth;
            return true;
        }
        bool close() {
            --depth;
            return true;
        }
    } sax;
    // The result is ignored on purpose: a failed parse is the expected case, and what counts is
    // the id gathered on the way.
    Value::sax_parse(text, &sax);
    return sax.id;
}

}  // namespace

// Moves the arguments out instead of copying them. The other keys stay in the message, which take
// relies on when it reads "cmd" or "service" afterwards.
Result<Value> take_call_args(Value& message) {
    Value args = message.is_object() && message.contains("args") ? std::move(message["args"]) : Value::object();
    if (args.is_null()) args = Value::object();
    if (!args.is_object()) return err("The arguments of a call must be an object");
    return args;
}

Result<std::string> call_command_name(const Value& message) {
    // The contains test must come before the lookup: on a const value, operator[] requires that
    // the key exists.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
        return err("A command call needs a command name");
    return message["cmd"].get<std::string>();
}

namespace {

// `head`, `body` and `tail` in one string allocated once at its size: an answer or an item of
// hundreds of megabytes is copied into its message once, never through a string that grows.
std::string joined(std::string_view head, std::string_view body, std::string_view tail) {
    std::string out;
    out.reserve(head.size() + body.size() + tail.size());
    out.append(head).append(body).append(tail);
    return out;
}

}  // namespace

SinkReply::SinkReply(std::shared_ptr<PageSink> sink, uint64_t id)
    : sink_(std::move(sink)), id_(id), out_of_memory_(answer_message(id, err(std::string(commands::kOutOfMemory)))) {}

void SinkReply::on_resolve(std::string json_text) { post_answer(*sink_, id_, std::move(json_text)); }
void SinkReply::on_reject(std::string text) { post_answer(*sink_, id_, err(std::move(text))); }
void SinkReply::on_out_of_memory() noexcept {
    // The message is made; the sink's own step may still want a little memory, which the
    // reserve let go just before leaves it.
    try {
        // Moved, so the prepared text needs no copy and serves one use. Nothing may escape the
        // catch, because an exception leaving a noexcept function ends the program.
        sink_->post(std::move(out_of_memory_));
    } catch (...) {
    }
}

std::string answer_head(uint64_t id) {
    return "{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
}

// The value is spliced in unescaped and must be valid JSON: id 7 with the text [1,2] gives
// {"kind":"answer","id":7,"ok":true,"value":[1,2]}. An error is plain text and is escaped.
std::string answer_message(uint64_t id, const Result<std::string>& value_json) {
    if (value_json) return joined(answer_head(id), value_json.value(), "}");
    return "{\"kind\":\"answer\",\"id\":" + std::to_string(id) +
           ",\"ok\":false,\"error\":" + json_string(value_json.error()) + "}";
}

void post_answer(PageSink& sink, uint64_t id, Result<std::string> value_json) {
    if (!value_json) return sink.post(answer_message(id, value_json));
    sink.post_parts(answer_head(id), std::move(value_json).value(), "}");
}

std::string event_message(std::string_view event, const std::string& payload_json) {
    return "{\"kind\":\"event\",\"event\":" + json_string(event) +
           ",\"payload\":" + (payload_json.empty() ? std::string("null") : payload_json) + "}";
}

// An event shorter than a prefix simply does not match it. "pty-exit-a/1" is delivered,
// "pty-exit-a b" is not, because of the space.
bool event_deliverable(std::string_view event) {
    for (std::string_view prefix : {std::string_view("pty-output-"), std::string_view("pty-exit-")})
        if (event.substr(0, prefix.size()) == prefix) return plain_id(event.substr(prefix.size()));
    return true;
}

// Builds the message inside the value's own string, so spare capacity there is used before
// anything is allocated.
void PageSink::post_parts(std::string head, std::string value_json, std::string_view tail) {
    value_json.insert(0, head);
    value_json.append(tail);
    post(std::move(value_json));
}

void PageSink::post_bytes(std::string_view event, std::string_view bytes) {
    std::string payload;
    pty::bytes_to_json_array(bytes, payload);
    post(event_message(event, payload));
}

// A name of 300 bytes gets the length bytes 1 and 44 (256 + 44). A name over 65535 bytes is cut to
// that, so the length written always matches the name bytes that follow.
std::string binary_event_frame(std::string_view event, std::string_view bytes) {
    // Event names are short: a terminal id the page chose, behind a fixed prefix.
    const size_t n = std::min<size_t>(event.size(), 0xffff);
    std::string f;
    f.reserve(3 + n + bytes.size());
    f.push_back('\x01');
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
    f.append(event.substr(0, n));
    f.append(bytes);
    return f;
}

void append_to_event_batch(std::string& batch, std::string_view frame) {
    // An empty string means a new batch, so the marker is written once; a caller starts the next
    // batch with an empty string again.
    if (batch.empty()) batch.push_back('\x02');
    const auto n = static_cast<uint32_t>(frame.size());
    // Most significant byte first: a frame of 300 bytes is preceded by 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) batch.push_back(static_cast<char>((n >> shift) & 0xff));
    batch.append(frame);
}

// A refused event is dropped silently, here and in emit; the caller gets no sign of it.
void SinkPageLink::emit_bytes(std::string_view event, std::string_view bytes) {
    if (!event_deliverable(event)) return;
    sink_->post_bytes(event, bytes);
}

void SinkPageLink::emit(std::string_view event, const std::string& payload_json) {
    if (!event_deliverable(event)) return;
    sink_->post(event_message(event, payload_json));
}

std::shared_ptr<commands::Channel> SinkPageLink::channel(uint64_t id) {
    // The channel shares ownership of the sink, so it can still send after this link is gone.
    return std::make_shared<SinkChannel>(sink_, id);
}

Bridge::Bridge(std::shared_ptr<PageSink> sink, std::shared_ptr<commands::App> app,
               std::shared_ptr<PageServices> services, std::string window_label)
    : sink_(std::move(sink)), app_(std::move(app)), services_(std::move(services)), window_(std::move(window_label)) {
    // With an empty set in place of null, take can dereference services_ without a check.
    if (!services_) services_ = std::make_shared<PageServices>();
}

void Bridge::answer(uint64_t id, const Result<std::string>& r) { sink_->post(answer_message(id, r)); }

void Bridge::receive(std::string_view text) {
    // The call could not be taken or its answer not be sent (memory ran out while the message
    // was read or its answer made): it is answered with that failure, and nothing is thrown to
    // the host's event loop.
    commands::or_failure([&] { take(text); },
                         [&](std::string e) {
                             // The id is read again from the raw text, since the failure may have
                             // come before a parsed message existed.
                             if (auto id = salvage_id(text)) answer(*id, err(std::move(e)));
                         });
}

void Bridge::take(std::string_view text) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and so falls through to the id check below.
    Value m = Value::parse(text, nullptr, false);
    // Flow and keys messages are not calls: they carry no id and get no answer.
    if (m.is_object() && m.contains("kind") && m["kind"] == "flow") {
        if (app_->page) app_->page->flow().receive(m);
        return;
    }
    if (m.is_object() && m.contains("kind") && m["kind"] == "keys") {
        // A missing or non-boolean "editing" leaves the last known state as it was.
        if (m.contains("editing") && m["editing"].is_boolean()) editing_ = m["editing"].get<bool>();
        return;
    }
    // Ids such as -1, 1.5 or "7" are refused like a missing one.
    if (m.is_discarded() || !m.is_object() || !m.contains("id") || !m["id"].is_number_unsigned()) {
        if (auto id = salvage_id(text)) return answer(*id, err("The message of this call could not be read"));
        log_line("[Bridge] Dropped a page message without a call id");
        return;
    }
    uint64_t id = m["id"].get<uint64_t>();
    // A kind that is not a string becomes empty and ends in the unknown kind answer at the bottom.
    std::string kind = m.contains("kind") && m["kind"].is_string() ? m["kind"].get<std::string>() : "";
    auto taken = take_call_args(m);
    if (!taken) return answer(id, std::move(taken).take_error());
    Value args = std::move(taken).value();

    if (kind == "invoke") {
        auto name = call_command_name(m);
        if (!name) return answer(id, std::move(name).take_error());
        commands::Call c;
        c.name = *name;
        c.args = std::move(args);
        c.reply = std::make_shared<SinkReply>(sink_, id);
        c.app = app_;
        // On false the call was not taken and its reply never used, so the answer is sent from
        // here. The name was copied into the call and is still whole for the error text.
        if (!invoke_dispatch(std::move(c))) answer(id, err("Command " + *name + " not found"));
        return;
    }
    if (kind == "platform") {
        if (!m.contains("service") || !m["service"].is_string())
            return answer(id, err("A platform call needs a service name"));
        PlatformCall pc;
        pc.window = window_;
        pc.service = m["service"].get<std::string>();
        pc.args = std::move(args);
        // The callback holds the sink itself and not this Bridge, so a service may answer after
        // the Bridge is gone.
        auto sink = sink_;
        pc.answer = [sink, id](Result<std::string> r) { post_answer(*sink, id, std::move(r)); };
        route_platform_call(*services_, *app_->page, std::move(pc));
        return;
    }
    answer(id, err("Unknown message kind " + json_string(kind)));
}

// The App's events and channel items share one order with the answers when the Bridge is given
// this same sink.
std::shared_ptr<commands::App> make_sink_app(const std::shared_ptr<PageSink>& sink,
                                             std::shared_ptr<commands::WindowControl> window) {
    return make_app(std::make_shared<SinkPageLink>(sink), std::move(window));
}

}  // namespace marnel::app
