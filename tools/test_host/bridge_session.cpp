#include "sessions.hpp"

#include <array>

#include "app/bridge.hpp"
#include "support/log.hpp"
#include "token.hpp"

namespace marnel::testhost {

namespace {
constexpr size_t kHelloLimit = 4u << 10;
constexpr size_t kMessageLimit = 64u << 20;
// A byte event that comes within this time of the last one sent waits that long for company: a
// terminal that floods then reaches the page in a few large frames instead of one frame per
// read (each frame costs the page a task of its own), while a keystroke's echo after a pause
// goes at once.
constexpr auto kBatchWindow = std::chrono::milliseconds(1);
constexpr size_t kBatchLimit = 256u << 10;
}  // namespace

BridgeSession::BridgeSession(tcp::socket&& socket, std::shared_ptr<Host> host)
    : ws_(std::move(socket)), host_(std::move(host)), batch_timer_(ws_.get_executor()) {}

void BridgeSession::run(http::request<http::string_body> upgrade) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Before the hello only a hello is read: a frame longer than one is refused before it is
    // buffered, so a peer without the token cannot make the host hold its data.
    ws_.read_message_max(kHelloLimit);
    auto req = std::make_shared<http::request<http::string_body>>(std::move(upgrade));
    ws_.async_accept(*req, [self = shared_from_this(), req](beast::error_code ec) {
        if (ec) return;
        self->read();
    });
}

void BridgeSession::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->closed_ = true;
            self->host_->detach(self.get());
            return;
        }
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        self->on_message(std::move(text));
        if (!self->closed_) self->read();
    });
}

void BridgeSession::on_message(std::string text) {
    if (!hello_) {
        // The page's first frame carries the token; nothing else is read before it matched.
        json::Value m = json::Value::parse(text, nullptr, false);
        bool ok = m.is_object() && m.value("kind", "") == "hello" && m.contains("token") && m["token"].is_string() &&
                  host_->token_ok(m["token"].get_ref<const std::string&>());
        if (!ok) {
            log_line("[TestHost] Refused a bridge connection: no valid hello");
            close();
            return;
        }
        hello_ = true;
        ws_.read_message_max(kMessageLimit);
        host_->attach(shared_from_this());
        return;
    }
    // Only the page that said hello last is heard; an older one is on its way out.
    if (host_->active().get() == this) host_->on_page_message(std::move(text));
}

void BridgeSession::send(std::string data, bool binary) { queue(Frame{std::move(data), binary, {}, {}}); }

void BridgeSession::send_parts(std::string head, std::string body, std::string tail) {
    queue(Frame{std::move(head), false, std::move(body), std::move(tail)});
}

void BridgeSession::queue(Frame f) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), f = std::move(f)]() mutable {
        if (self->closed_) return;
        const bool binary = f.binary;
        self->out_.push_back(std::move(f));
        if (self->writing_ || self->batch_wait_) return;
        if (binary && std::chrono::steady_clock::now() - self->last_binary_ < kBatchWindow) self->arm_batch_timer();
        else self->write_next();
    });
}

void BridgeSession::arm_batch_timer() {
    batch_wait_ = true;
    batch_timer_.expires_after(kBatchWindow);
    batch_timer_.async_wait([self = shared_from_this()](beast::error_code) {
        self->batch_wait_ = false;
        if (!self->writing_) self->write_next();
    });
}

void BridgeSession::write_next() {
    if (out_.empty() || closed_) {
        writing_ = false;
        if (closed_) finish_close();
        return;
    }
    writing_ = true;
    if (out_.front().binary) {
        last_binary_ = std::chrono::steady_clock::now();
        // Byte events queued one after another leave as one batch frame.
        if (out_.size() > 1 && out_[1].binary) {
            std::string batch;
            while (!out_.empty() && out_.front().binary && batch.size() + out_.front().data.size() <= kBatchLimit) {
                app::append_to_event_batch(batch, out_.front().data);
                out_.pop_front();
            }
            if (batch.empty()) {  // a frame larger than a batch holds goes alone
                batch = std::move(out_.front().data);
                out_.pop_front();
            }
            out_.push_front(Frame{std::move(batch), true, {}, {}});
        }
    }
    const Frame& f = out_.front();
    ws_.binary(f.binary);
    const std::array<asio::const_buffer, 3> pieces = {asio::buffer(f.data), asio::buffer(f.body), asio::buffer(f.tail)};
    ws_.async_write(pieces, [self = shared_from_this()](beast::error_code ec, size_t) {
        self->out_.pop_front();
        if (ec) {
            self->closed_ = true;
            self->writing_ = false;
            self->host_->detach(self.get());
            return;
        }
        self->write_next();
    });
}

void BridgeSession::close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        if (self->closed_) return;
        self->closed_ = true;
        self->host_->detach(self.get());
        // A close frame is a write: it waits for the write in flight.
        if (!self->writing_) self->finish_close();
    });
}

void BridgeSession::finish_close() {
    if (close_sent_) return;
    close_sent_ = true;
    ws_.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
}

}  // namespace marnel::testhost
