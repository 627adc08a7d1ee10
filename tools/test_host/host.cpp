#include "host.hpp"

#include "app/dispatcher.hpp"
#include "app/page_assets.hpp"
#include "app/services.hpp"
#include "pty/pty_manager.hpp"
#include "sessions.hpp"
#include "support/log.hpp"
#include "support/task_runtime.hpp"
#include "token.hpp"

namespace marnel::testhost {

namespace {

// Every message of the bridge leaves through the attached page's connection, in order.
class HostSink : public app::PageSink {
public:
    explicit HostSink(std::weak_ptr<Host> h) : h_(std::move(h)) {}
    void post(std::string message_json) override {
        auto h = h_.lock();
        if (auto s = h ? h->active() : nullptr) s->send(std::move(message_json));
    }
    // The pieces leave as one text frame, written from where they are.
    void post_parts(std::string head, std::string value_json, std::string_view tail) override {
        auto h = h_.lock();
        if (auto s = h ? h->active() : nullptr)
            s->send_parts(std::move(head), std::move(value_json), std::string(tail));
    }
    // Terminal output leaves as a binary frame, in order with the text messages around it.
    void post_bytes(std::string_view event, std::string_view bytes) override {
        auto h = h_.lock();
        if (auto s = h ? h->active() : nullptr) s->send(app::binary_event_frame(event, bytes), true);
    }

private:
    std::weak_ptr<Host> h_;
};

// The window controls of a host without a window: each request is logged for the tests.
class LoggedWindow : public commands::WindowControl {
public:
    explicit LoggedWindow(ScriptedServices& log) : log_(log) {}
    void set_vibrancy(bool enabled) override {
        log_.record("window", "set_vibrancy", json::Value{{"enabled", enabled}});
    }
    Status set_clipboard_image(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) override {
        log_.record("window", "set_clipboard_image", json::Value{{"width", w}, {"height", h}, {"bytes", rgba.size()}});
        return ok_status();
    }

private:
    ScriptedServices& log_;
};

// A command of the test host alone (not one of the app's): sends each of `items` on the
// channel `onItem`, then answers how many it sent. It shows that a call's channel items reach
// the page before the call's answer.
constexpr std::string_view kStreamCommand = "test_host_stream";

Result<uint64_t> stream_items(const json::Value& items, const commands::Sink<json::Value>& on_item) {
    if (!items.is_array()) return err("items must be a list");
    for (const auto& item : items) on_item.channel->send(json::compact(item));
    return uint64_t{items.size()};
}

const commands::CommandEntry kStreamEntry = commands::bind<&stream_items>(
    kStreamCommand, commands::arg::required<json::Value>("items"), commands::arg::channel_of<json::Value>("onItem"));

}  // namespace

Host::Host(asio::io_context& ioc, std::string token) : ioc_(ioc), acceptor_(ioc), token_(std::move(token)) {}

void Host::end_terminals() {
    app_->pty->kill_all();
    services_->end_terminals();
}

std::shared_ptr<Host> Host::create(asio::io_context& ioc, std::string token) {
    std::shared_ptr<Host> h(new Host(ioc, std::move(token)));
    h->sink_ = std::make_shared<HostSink>(h);
    h->app_ = app::make_sink_app(h->sink_, std::make_shared<LoggedWindow>(h->scripts_));
    h->services_ = std::make_shared<ScriptedPageServices>(h->scripts_);
    h->bridge_ = std::make_unique<app::Bridge>(h->sink_, h->app_, h->services_, "main");
    return h;
}

Result<uint16_t> Host::listen(uint16_t port) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return err(ec.message());
    port_ = acceptor_.local_endpoint().port();
    accept();
    return port_;
}

void Host::accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
        if (!ec) {
            beast::error_code e2;
            auto peer = s.remote_endpoint(e2);
            // A keystroke's echo is a small frame right behind the small answer to its write:
            // held back for the answer's acknowledgement, it would wait out the browser's delayed
            // acknowledgement (40 ms) on every key of an idle terminal.
            if (!e2) s.set_option(tcp::no_delay(true), e2);
            if (!e2 && peer.address().is_loopback()) std::make_shared<HttpSession>(std::move(s), self)->run();
        }
        if (self->acceptor_.is_open()) self->accept();
    });
}

std::string Host::page_url() const {
    std::string p = std::to_string(port_);
    return "http://127.0.0.1:" + p + "/?bridge=ws%3A%2F%2F127.0.0.1%3A" + p + "%2Fbridge&token=" + token_;
}

bool Host::host_ok(std::string_view host_header) const { return host_header == "127.0.0.1:" + std::to_string(port_); }
bool Host::origin_ok(std::string_view origin) const { return origin == "http://127.0.0.1:" + std::to_string(port_); }
bool Host::token_ok(std::string_view token) const { return constant_time_equal(token_, token); }

std::string Host::content_security_policy() const {
    // The desktop page's policy, which also lets the page reach this host's bridge.
    return app::content_security_policy("ws://127.0.0.1:" + std::to_string(port_));
}

void Host::attach(const std::shared_ptr<BridgeSession>& s) {
    std::shared_ptr<BridgeSession> old;
    {
        std::lock_guard<std::mutex> g(m_);
        old = active_.lock();
        active_ = s;
    }
    if (old && old != s) old->close();
    // What the old page had not parsed yet it never will; the new page opens its own windows.
    if (app_ && app_->page) app_->page->flow().reset();
}

void Host::detach(const BridgeSession* s) {
    std::lock_guard<std::mutex> g(m_);
    if (active_.lock().get() != s) return;
    active_.reset();
    if (app_ && app_->page) app_->page->flow().reset();
}

std::shared_ptr<BridgeSession> Host::active() const {
    std::lock_guard<std::mutex> g(m_);
    return active_.lock();
}

void Host::on_page_message(std::string text) {
    // A look at the call before the bridge takes it: the log, held commands and the test
    // host's own command. Everything else about the message is the bridge's business.
    json::Value m = json::Value::parse(text, nullptr, false);
    bool invoke = m.is_object() && m.value("kind", "") == "invoke" && m.contains("cmd") && m["cmd"].is_string();
    if (!invoke) return bridge_->receive(text);
    std::string cmd = m["cmd"].get<std::string>();
    // The log keeps a copy of the arguments; one nested too deep to copy safely is logged by
    // what the bridge answers it.
    json::Value logged = m.contains("args") ? (json::deeper_than(m["args"]) ? json::Value(json::kTooDeep) : m["args"])
                                            : json::Value::object();
    scripts_.record("invoke", cmd, std::move(logged));
    deliver(std::move(text), cmd);
}

void Host::deliver(std::string text, const std::string& cmd) {
    {
        std::lock_guard<std::mutex> g(m_);
        if (held_.count(cmd)) {
            held_messages_.emplace_back(cmd, std::move(text));
            return;
        }
    }
    if (cmd != kStreamCommand) return bridge_->receive(text);
    json::Value m = json::Value::parse(text, nullptr, false);
    if (!m.contains("id") || !m["id"].is_number_unsigned()) return bridge_->receive(text);
    auto call = std::make_shared<commands::Call>();
    call->name = cmd;
    call->args = m.contains("args") && m["args"].is_object() ? std::move(m["args"]) : json::Value::object();
    call->reply = std::make_shared<app::SinkReply>(sink_, m["id"].get<uint64_t>());
    call->app = app_;
    TaskRuntime::global().spawn([call] { app::run_call(kStreamEntry, *call); });
}

ControlAnswer Host::hold_or_release(bool hold, const std::string& cmd) {
    std::vector<std::string> released;
    {
        std::lock_guard<std::mutex> g(m_);
        if (hold) {
            held_.insert(cmd);
        } else {
            held_.erase(cmd);
            for (auto it = held_messages_.begin(); it != held_messages_.end();) {
                if (it->first == cmd) {
                    released.push_back(std::move(it->second));
                    it = held_messages_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (auto& text : released) deliver(std::move(text), cmd);
    return {200, json::Value{{"ok", true}, {"released", released.size()}}};
}

ControlAnswer Host::control(std::string_view action, bool post, std::string_view body) {
    auto bad = [](std::string why) { return ControlAnswer{400, json::Value{{"error", std::move(why)}}}; };
    const json::Value ok{{"ok", true}};
    if (!post) {
        if (action == "status") return {200, json::Value{{"connected", active() != nullptr}}};
        if (action == "log") return {200, scripts_.log()};
        if (action == "watches") return {200, services_->watches()};
        return {404, json::Value{{"error", "unknown control action"}}};
    }
    json::Value b = body.empty() ? json::Value::object() : json::Value::parse(body, nullptr, false);
    if (!b.is_object()) return bad("the body is not a JSON object");
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (b.contains(key) && b[key].is_string()) return b[key].get<std::string>();
        return std::nullopt;
    };
    if (action == "reset") {
        scripts_.reset();
        return {200, ok};
    }
    if (action == "emit" || action == "menu") {
        auto event = action == "menu" ? std::optional<std::string>("menu-event") : text("event");
        if (!event) return bad("event missing");
        json::Value payload = action == "menu" ? b.value("id", json::Value()) : b.value("payload", json::Value());
        if (!active()) return {409, json::Value{{"error", "no page is connected"}}};
        app_->page->emit(*event, json::compact(payload));
        return {200, ok};
    }
    if (action == "drag") {
        // The window's drag and drop as the desktop program reports it: "drag-enter",
        // "drag-over", "drag-drop" or "drag-leave" with the paths and the pointer's position.
        auto type = text("type");
        if (!type || (*type != "enter" && *type != "over" && *type != "drop" && *type != "leave"))
            return bad("type must be enter, over, drop or leave");
        if (!active()) return {409, json::Value{{"error", "no page is connected"}}};
        json::Value payload{{"paths", b.value("paths", json::Value::array())},
                            {"position", b.value("position", json::Value{{"x", 0}, {"y", 0}})}};
        app_->page->emit("drag-" + *type, json::compact(payload));
        return {200, ok};
    }
    if (action == "script") {
        auto service = text("service");
        if (!service) return bad("service missing");
        auto scripted = [](const json::Value& a) {
            if (a.is_object() && a.contains("error")) return Scripted{false, a["error"]};
            return Scripted{true, a.is_object() ? a.value("value", json::Value()) : json::Value()};
        };
        std::vector<Scripted> answers;
        if (b.contains("answers") && b["answers"].is_array())
            for (const auto& a : b["answers"]) answers.push_back(scripted(a));
        std::optional<Scripted> fallback;
        if (b.contains("fallback")) fallback = scripted(b["fallback"]);
        scripts_.script(*service, std::move(answers), std::move(fallback));
        return {200, ok};
    }
    if (action == "watch") {
        std::optional<uint64_t> id;
        if (b.contains("id") && b["id"].is_number_unsigned()) id = b["id"].get<uint64_t>();
        auto path = text("path");
        if (!id && !path) return bad("path or id missing");
        app::WatchNotice n;
        std::string kind = text("kind").value_or("modify");
        n.kind = kind == "create"   ? app::WatchKind::Create
                 : kind == "remove" ? app::WatchKind::Remove
                 : kind == "modify" ? app::WatchKind::Modify
                                    : app::WatchKind::Other;
        if (b.contains("paths") && b["paths"].is_array())
            for (const auto& p : b["paths"])
                if (p.is_string()) n.paths.push_back(p.get<std::string>());
        if (n.paths.empty() && path) n.paths.push_back(*path);
        return {200, json::Value{{"ok", true}, {"notified", services_->fire(path, id, n)}}};
    }
    if (action == "hold" || action == "release") {
        auto cmd = text("cmd");
        if (!cmd) return bad("cmd missing");
        return hold_or_release(action == "hold", *cmd);
    }
    return {404, json::Value{{"error", "unknown control action"}}};
}

}  // namespace marnel::testhost
