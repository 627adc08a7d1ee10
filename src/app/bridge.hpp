// The host-independent half of the page bridge. The page sends JSON messages
//   {"kind":"invoke","id":N,"cmd":NAME,"args":{..}}   an app command
//   {"kind":"platform","id":N,"service":"dialog.open","args":{..}}   a platform service
//   {"kind":"flow","event":E,"window":N} / {"kind":"flow","event":E,"consumed":N}   no answer
//     (see support/output_flow.hpp)
//   {"kind":"keys","editing":B}   no answer: whether the keyboard focus is in one of the page's
//     text fields (a terminal's input does not count)
// and the host answers, in one ordered stream,
//   {"kind":"answer","id":N,"ok":true,"value":V} / {"kind":"answer","id":N,"ok":false,"error":T}
//   {"kind":"event","event":NAME,"payload":V}
//   {"kind":"channel","channel":C,"item":V}   (items of a call's channel come before its answer)
// An event whose payload is raw bytes (terminal output) may instead travel as bytes: each
// carrier says how (PageSink::post_bytes); the page hands the bytes on as a Uint8Array.
// A host supplies the carrier (PageSink) and its PageServices; this class does the rest.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app/page_services.hpp"
#include "commands/base/call.hpp"

namespace marnel::app {

// The host's ordered road to the page: post() may be called from any thread; messages reach
// the page in the order of the post() calls.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void post(std::string message_json) = 0;
    // The message head + value_json + tail, in the same order as post(), where the value is
    // JSON text of any size (a call's answer, a channel's item): the value is handed on as it
    // came, never copied into a message first. This default joins the three; a carrier that
    // can send pieces overrides it.
    virtual void post_parts(std::string head, std::string value_json, std::string_view tail);
    // An event with a byte payload, in the same order as post(). This default sends it as an
    // event message whose payload is a JSON array of numbers; a carrier that can move bytes
    // overrides it.
    virtual void post_bytes(std::string_view event, std::string_view bytes);
};

// A byte event as one binary frame: the byte 1, the event name's length (two bytes, most
// significant first), the name (UTF-8), then the payload bytes to the end of the frame.
std::string binary_event_frame(std::string_view event, std::string_view bytes);
// Several byte event frames in one binary frame, in order: the byte 2, then for each frame its
// length (four bytes, most significant first) and the frame itself.
void append_to_event_batch(std::string& batch, std::string_view frame);

// A call's reply that answers through a sink as an answer message, its "Out of memory" answer
// made with it.
class SinkReply : public commands::Reply {
public:
    SinkReply(std::shared_ptr<PageSink> sink, uint64_t id);

protected:
    void on_resolve(std::string json_text) override;
    void on_reject(std::string text) override;
    void on_out_of_memory() noexcept override;

private:
    std::shared_ptr<PageSink> sink_;
    uint64_t id_;
    std::string out_of_memory_;
};

// Message texts (compact JSON); value and payload texts are JSON already.
std::string answer_message(uint64_t id, const Result<std::string>& value_json);
// A successful answer's message up to its value; the value and "}" follow.
std::string answer_head(uint64_t id);
// The answer's message through post_parts when it succeeded: its value is not copied.
void post_answer(PageSink& sink, uint64_t id, Result<std::string> value_json);
std::string event_message(std::string_view event, const std::string& payload_json);

// The bridge's rules for a call's parts, shared by every host that carries calls: the
// arguments (missing or null: an empty object; anything else but an object is refused) and the
// command's name (a string). Take the arguments out of the message first.
Result<json::Value> take_call_args(json::Value& message);
Result<std::string> call_command_name(const json::Value& message);

// Terminal events carry the terminal's id in their name; only ids made of letters, digits and
// "-", "/", ":", "_" are delivered. Every other event name is delivered as it is.
bool event_deliverable(std::string_view event);

// The PageLink of an App whose page sits behind a sink: events and channel items as messages.
class SinkPageLink : public commands::PageLink {
public:
    explicit SinkPageLink(std::shared_ptr<PageSink> sink) : sink_(std::move(sink)) {}
    void emit(std::string_view event, const std::string& payload_json) override;
    void emit_bytes(std::string_view event, std::string_view bytes) override;
    std::shared_ptr<commands::Channel> channel(uint64_t id) override;

private:
    std::shared_ptr<PageSink> sink_;
};

class Bridge {
public:
    // services may be null: platform calls then answer that the service is not available.
    Bridge(std::shared_ptr<PageSink> sink, std::shared_ptr<commands::App> app, std::shared_ptr<PageServices> services,
           std::string window_label = "main");

    // One message of the page (its JSON text). Every call it carries is answered exactly once,
    // also when its arguments or the message around them are malformed or memory runs out while
    // it is read (as far as an id can be read); a message without a readable id is dropped with
    // a log line. Never throws.
    void receive(std::string_view text);

    const std::shared_ptr<commands::App>& app() const { return app_; }

    // The page's last word on where its keyboard focus is: true while in a text field. The
    // desktop program then keeps the native menu's accelerators off the keys typed there.
    bool page_editing() const { return editing_; }

private:
    void take(std::string_view text);
    void answer(uint64_t id, const Result<std::string>& r);

    std::shared_ptr<PageSink> sink_;
    std::shared_ptr<commands::App> app_;
    std::shared_ptr<PageServices> services_;
    std::string window_;
    std::atomic<bool> editing_{false};
};

// The App for a page behind this sink (make_app with a SinkPageLink).
std::shared_ptr<commands::App> make_sink_app(const std::shared_ptr<PageSink>& sink,
                                             std::shared_ptr<commands::WindowControl> window);

}  // namespace marnel::app
