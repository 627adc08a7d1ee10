#include "host.hpp"

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "sessions.hpp"
#include "support/log.hpp"
#include "support/task_runtime.hpp"
#include "token.hpp"

namespace marnel::testhost {

namespace {

std::string answer_ok(uint64_t id, const std::string& value_json) {
    return "{\"kind\":\"answer\",\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + value_json + "}";
}
std::string answer_err(uint64_t id, const std::string& text) {
    return json::compact(json::Value{{"kind", "answer"}, {"id", id}, {"ok", false}, {"error", text}});
}

// The answer goes back to the page connection the call came from.
class SessionReply : public app::Reply {
public:
    SessionReply(std::weak_ptr<BridgeSession> s, uint64_t id) : s_(std::move(s)), id_(id) {}

protected:
    void on_resolve(std::string json_text) override {
        if (auto s = s_.lock()) s->send(answer_ok(id_, json_text));
    }
    void on_reject(std::string text) override {
        if (auto s = s_.lock()) s->send(answer_err(id_, text));
    }

private:
    std::weak_ptr<BridgeSession> s_;
    uint64_t id_;
};

class SessionChannel : public app::Channel {
public:
    SessionChannel(std::weak_ptr<BridgeSession> s, uint64_t id) : s_(std::move(s)), id_(id) {}
    void send(const std::string& item_json) override {
        if (auto s = s_.lock())
            s->send("{\"kind\":\"channel\",\"channel\":" + std::to_string(id_) + ",\"item\":" + item_json + "}");
    }

private:
    std::weak_ptr<BridgeSession> s_;
    uint64_t id_;
};

class HostPageLink : public app::PageLink {
public:
    explicit HostPageLink(std::weak_ptr<Host> h) : h_(std::move(h)) {}
    void emit(std::string_view event, const std::string& payload_json) override {
        auto h = h_.lock();
        auto s = h ? h->active() : nullptr;
        if (!s) return;
        // The event's name is encoded as JSON, never spliced.
        s->send("{\"kind\":\"event\",\"event\":" + json::compact(json::Value(std::string(event))) +
                ",\"payload\":" + payload_json + "}");
    }
    std::shared_ptr<app::Channel> channel(uint64_t id) override {
        auto h = h_.lock();
        auto s = h ? h->active() : nullptr;
        if (!s) return nullptr;
        return std::make_shared<SessionChannel>(s, id);
    }

private:
    std::weak_ptr<Host> h_;
};

// The window controls of a host without a window: each request is logged for the tests.
class LoggedWindow : public app::WindowControl {
public:
    explicit LoggedWindow(ScriptedServices& log) : log_(log) {}
    void set_vibrancy(bool enabled) override { log_.record("window", "set_vibrancy", json::Value{{"enabled", enabled}}); }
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

app::Answer stream_body(app::CommandCtx& c) {
    auto items = c.arg<json::Value>("items");
    auto ch = c.channel("onItem");
    if (c.failed()) return c.arg_error();
    if (!items.is_array()) return err("items must be a list");
    for (const auto& item : items) ch->send(json::compact(item));
    return json::Ordered(items.size());
}

const app::CommandEntry kStreamEntry{kStreamCommand, &stream_body, true};

}  // namespace

Host::Host(asio::io_context& ioc, std::string token) : ioc_(ioc), acceptor_(ioc), token_(std::move(token)) {}

std::shared_ptr<Host> Host::create(asio::io_context& ioc, std::string token) {
    std::shared_ptr<Host> h(new Host(ioc, std::move(token)));
    h->app_ = app::make_app(std::make_shared<HostPageLink>(h), std::make_shared<LoggedWindow>(h->services_));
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
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
           "font-src 'self' data:; connect-src ws://127.0.0.1:" +
           std::to_string(port_) + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void Host::attach(const std::shared_ptr<BridgeSession>& s) {
    std::shared_ptr<BridgeSession> old;
    {
        std::lock_guard<std::mutex> g(m_);
        old = active_.lock();
        active_ = s;
    }
    if (old && old != s) old->close();
}

void Host::detach(const BridgeSession* s) {
    std::lock_guard<std::mutex> g(m_);
    if (active_.lock().get() == s) active_.reset();
}

std::shared_ptr<BridgeSession> Host::active() const {
    std::lock_guard<std::mutex> g(m_);
    return active_.lock();
}

void Host::on_page_message(const std::shared_ptr<BridgeSession>& from, std::string_view text) {
    json::Value m = json::Value::parse(text, nullptr, false);
    if (!m.is_object() || !m.contains("id") || !m["id"].is_number_unsigned()) {
        log_line("[TestHost] Dropped a page message that is not a call");
        return;
    }
    const uint64_t id = m["id"].get<uint64_t>();
    const std::string kind = m.value("kind", "");
    json::Value args = m.contains("args") && m["args"].is_object() ? m["args"] : json::Value::object();
    if (kind == "invoke" && m.contains("cmd") && m["cmd"].is_string()) {
        on_invoke(from, id, m["cmd"].get<std::string>(), std::move(args));
    } else if (kind == "platform" && m.contains("service") && m["service"].is_string()) {
        auto r = services_.call(m["service"].get<std::string>(), args);
        from->send(r ? answer_ok(id, json::compact(r.value())) : answer_err(id, r.error()));
    } else {
        log_line("[TestHost] Dropped a page message of unknown kind");
    }
}

void Host::on_invoke(const std::shared_ptr<BridgeSession>& from, uint64_t id, std::string cmd, json::Value args) {
    services_.record("invoke", cmd, args);
    app::Call call;
    call.name = std::move(cmd);
    call.args = std::move(args);
    call.reply = std::make_shared<SessionReply>(from, id);
    call.app = app_;
    {
        std::lock_guard<std::mutex> g(m_);
        if (held_.count(call.name)) {
            held_calls_.push_back(std::move(call));
            return;
        }
    }
    dispatch(std::move(call));
}

void Host::dispatch(app::Call&& call) {
    if (call.name == kStreamCommand) {
        auto held = std::make_shared<app::Call>(std::move(call));
        TaskRuntime::global().spawn([held] { app::run_call(kStreamEntry, *held); });
        return;
    }
    if (!app::invoke_dispatch(std::move(call))) call.reply->reject("Command " + call.name + " not found");
}

ControlAnswer Host::control(std::string_view action, bool post, std::string_view body) {
    auto bad = [](std::string why) { return ControlAnswer{400, json::Value{{"error", std::move(why)}}}; };
    const json::Value ok{{"ok", true}};
    if (!post) {
        if (action == "status") return {200, json::Value{{"connected", active() != nullptr}}};
        if (action == "log") return {200, services_.log()};
        return {404, json::Value{{"error", "unknown control action"}}};
    }
    json::Value b = body.empty() ? json::Value::object() : json::Value::parse(body, nullptr, false);
    if (!b.is_object()) return bad("the body is not a JSON object");
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (b.contains(key) && b[key].is_string()) return b[key].get<std::string>();
        return std::nullopt;
    };
    if (action == "reset") {
        services_.reset();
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
        services_.script(*service, std::move(answers), std::move(fallback));
        return {200, ok};
    }
    if (action == "hold" || action == "release") {
        auto cmd = text("cmd");
        if (!cmd) return bad("cmd missing");
        std::vector<app::Call> released;
        {
            std::lock_guard<std::mutex> g(m_);
            if (action == "hold") {
                held_.insert(*cmd);
            } else {
                held_.erase(*cmd);
                for (auto it = held_calls_.begin(); it != held_calls_.end();) {
                    if (it->name == *cmd) {
                        released.push_back(std::move(*it));
                        it = held_calls_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
        for (auto& c : released) dispatch(std::move(c));
        return {200, json::Value{{"ok", true}, {"released", released.size()}}};
    }
    return {404, json::Value{{"error", "unknown control action"}}};
}

}  // namespace marnel::testhost
