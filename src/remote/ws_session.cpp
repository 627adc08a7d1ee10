// One WebSocket session of a run: the authentication window, then the client's messages one
// after another, with terminal output and file changes pushed by two forwarder tasks through
// the session's ordered frame queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "remote/access_token.hpp"
#include "remote/forwarder.hpp"
#include "remote/http_routes.hpp"
#include "remote/messages.hpp"
#include "remote/remote_dispatch.hpp"
#include "support/log.hpp"
#include "support/task_runtime.hpp"

namespace marnel::remote {

namespace {

// Worth lingering for: the last output of the items filled a whole read, so the terminal is
// giving more than it can hand over at once, and the forwarder is ahead of it (a forwarder
// that is behind finds a full frame waiting and sends it at once).
bool streaming(const std::vector<pty::PtyEvent>& items) {
    const pty::PtyEvent& last = items.back();
    if (last.kind != pty::PtyEvent::Kind::Output || last.data.size() < pty::kOutputChunk) return false;
    size_t bytes = 0;
    for (const auto& e : items) bytes += e.data.size();
    return bytes < kOutputGatherBytes;
}

class WsSession : public Closable, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(beast::tcp_stream stream, std::shared_ptr<RunState> st)
        : ws_(std::move(stream)),
          st_(std::move(st)),
          deadline_(ws_.get_executor()),
          place_(ws_.get_executor()),
          grace_(ws_.get_executor()) {}

    ~WsSession() override { end_waiting(); }

    void run(Request req) {
        // The close handshake waits this long for the peer's reply; the service phase has no
        // time-out of its own.
        ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(5), websocket::stream_base::none(), false});
        ws_.set_option(
            websocket::stream_base::decorator([](websocket::response_type& res) { add_cross_origin(res, false); }));
        ws_.read_message_max(kAuthFrameLimit);
        ws_.auto_fragment(false);
        ws_.control_callback([this](websocket::frame_type kind, std::string_view) {
            // The client's close ends the session before the library answers it, so a client
            // that reconnects as soon as its close is answered finds the place free.
            if (kind == websocket::frame_type::close && admitted_) return end_session();
            // The first item decides: a ping or pong before the Auth ends the session.
            if (phase_ != Phase::Auth || admitted_ || first_control_) return;
            first_control_ = true;
            asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_unadmitted(); });
        });
        // A fresh upgrade keeps the real client out (the run's waiting places) only briefly.
        place_.expires_after(kWaitingPlaceHold);
        place_.async_wait([self = shared_from_this()](beast::error_code e) {
            if (!e) self->end_waiting();
        });
        auto sp = std::make_shared<Request>(std::move(req));
        ws_.async_accept(*sp, [self = shared_from_this(), sp](beast::error_code ec) { self->on_accept(ec); });
    }

    void shut() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->ended_ || self->socket_closed_) return;
            // The close frame waits behind what is being written; a client that reads nothing
            // would hold it (and the session) for good.
            self->grace_.expires_after(kStopGrace);
            self->grace_.async_wait([self](beast::error_code e) {
                if (e) return;
                if (self->admitted_) self->end_admitted();
                else self->close_socket();
            });
            if (self->closing_) return;
            if (self->admitted_) self->close_admitted();
            else self->close_unadmitted();
        });
    }

    // Queues one text frame; `done` runs on the session's strand once the frame is written
    // (true) or can no longer be (false).
    void send(std::string text, std::function<void(bool)> done) {
        asio::post(ws_.get_executor(),
                   [self = shared_from_this(), text = std::move(text), done = std::move(done)]() mutable {
                       if (self->ended_ || self->closing_) return done(false);
                       self->queue_.push_back({std::move(text), std::move(done)});
                       if (!self->writing_) self->write_next();
                   });
    }

    // One forwarder's frames in the session: at most kForwardWindow at a time, so the next one
    // is encoded while one is being written and a client that does not read holds up only the
    // forwarder, never the broadcast's producers.
    struct Window {
        std::mutex m;
        std::condition_variable cv;
        size_t pending = 0;
        bool failed = false;
    };

    // For the forwarders' threads: waits for room in the window; false once a frame of this
    // window could not be sent, or the session is gone.
    bool send_in(const std::shared_ptr<Window>& w, std::string text) {
        {
            std::unique_lock<std::mutex> lk(w->m);
            w->cv.wait(lk, [&] { return w->failed || w->pending < kForwardWindow; });
            if (w->failed) return false;
            ++w->pending;
        }
        send(std::move(text), [w](bool ok) {
            {
                std::lock_guard<std::mutex> g(w->m);
                --w->pending;
                if (!ok) w->failed = true;
            }
            w->cv.notify_all();
        });
        return true;
    }

private:
    enum class Phase { Accepting, Auth, Service, Ended };
    struct Frame {
        std::string text;
        std::function<void(bool)> done;
    };

    void end_waiting() {
        if (counted_) {
            counted_ = false;
            st_->waiting_upgrades.fetch_sub(1);
        }
        place_.cancel();
    }

    void close_socket() {
        socket_closed_ = true;
        place_.cancel();
        grace_.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    void on_accept(beast::error_code ec) {
        if (ec || closing_) {
            phase_ = Phase::Ended;
            end_waiting();
            return close_socket();
        }
        phase_ = Phase::Auth;
        deadline_.expires_after(kAuthDeadline);
        deadline_.async_wait([self = shared_from_this()](beast::error_code e) {
            if (!e && self->phase_ == Phase::Auth && !self->admitted_) self->close_unadmitted();
        });
        ws_.async_read(buf_, [self = shared_from_this()](beast::error_code e, size_t) { self->on_auth_read(e); });
    }

    void on_auth_read(beast::error_code ec) {
        deadline_.cancel();
        if (closing_) return;
        if (ec) {
            // A close message, a broken connection, the end of the stream: nothing is sent.
            phase_ = Phase::Ended;
            return end_waiting();
        }
        if (first_control_ || !ws_.got_text()) return close_unadmitted();
        std::string text = beast::buffers_to_string(buf_.data());
        buf_.consume(buf_.size());
        auto m = parse_client_message(text);
        if (!m || !std::holds_alternative<Auth>(*m)) return close_unadmitted();
        if (!token_matches(std::get<Auth>(*m).token, st_->token_hash))
            return reply_then_close(auth_result(false, "Invalid token"));
        // The one-client check and the admission are one step, taken before the answer.
        bool expected = false;
        if (!st_->client_connected.compare_exchange_strong(expected, true))
            return reply_then_close(auth_result(false, "Another client is already connected"));
        admitted_ = true;
        end_waiting();
        write_direct(auth_result(true), [self = shared_from_this()](bool) { self->start_service(); });
    }

    void write_direct(std::string text, std::function<void(bool)> then) {
        auto sp = std::make_shared<std::string>(std::move(text));
        ws_.text(true);
        ws_.async_write(asio::buffer(*sp), [sp, then = std::move(then)](beast::error_code ec, size_t) { then(!ec); });
    }

    void reply_then_close(std::string text) {
        write_direct(std::move(text), [self = shared_from_this()](bool) { self->close_unadmitted(); });
    }

    // Not admitted: a close frame, and the session ends without a word in the log.
    void close_unadmitted() {
        if (closing_ || ended_) return;
        closing_ = true;
        if (phase_ == Phase::Accepting) return;  // on_accept closes the socket
        phase_ = Phase::Ended;
        end_waiting();
        deadline_.cancel();
        ws_.async_close(websocket::close_code::policy_error,
                        [self = shared_from_this()](beast::error_code) { self->close_socket(); });
    }

    void start_service() {
        if (closing_ || ended_) return;
        phase_ = Phase::Service;
        auto pty_rx = std::make_shared<pty::PtyBroadcast::Receiver>(st_->pty->subscribe_output());
        auto file_rx = std::make_shared<FileBroadcast::Receiver>(st_->file_tx.subscribe());
        pty_cancel_ = pty_rx->canceller();
        file_cancel_ = file_rx->canceller();
        auto self = shared_from_this();
        try {
            TaskRuntime::global().spawn([self, file_rx] { forward_file_changes(self, *file_rx); });
            TaskRuntime::global().spawn([self, pty_rx] { forward_pty_events(self, *pty_rx); });
        } catch (const std::exception& e) {
            // Without its forwarders the client would be shown nothing of the terminals.
            log_line(std::string("[RemoteServer] Session not started: ") + e.what());
            return end_admitted();
        }
        read_service();
    }

    // The broadcast's items, in order, as frames; the end of the broadcast, a cancel or a frame
    // that cannot be sent ends each forwarder. A terminal's output that waits together goes as
    // one frame.
    static void forward_pty_events(const std::shared_ptr<WsSession>& s, pty::PtyBroadcast::Receiver& rx) {
        LagReport lag("Broadcast lagged");
        auto window = std::make_shared<Window>();
        forward_gathered(
            rx, lag, kOutputBatch, streaming, [] { std::this_thread::sleep_for(kOutputGather); },
            [&](const std::vector<pty::PtyEvent>& items) {
                for (auto& frame : pty_frames(items))
                    if (!s->send_in(window, std::move(frame))) return false;
                return true;
            },
            [](const std::string& line) { log_line(line); });
    }

    static void forward_file_changes(const std::shared_ptr<WsSession>& s, FileBroadcast::Receiver& rx) {
        LagReport lag("File watch broadcast lagged");
        auto window = std::make_shared<Window>();
        forward_broadcast(
            rx, lag, [&](const FileChangeEvent& e) { return s->send_in(window, file_changed(e.watch_id, e.data)); },
            [](const std::string& line) { log_line(line); });
    }

    // One frame (or what of it has come) at a time: the library checks each frame's header
    // against the message limit, which before each read is set to what the message holds so
    // far plus one frame, so no single frame passes kFrameLimit and no message kMessageLimit.
    void read_service() {
        if (closing_ || ended_) return;
        ws_.read_message_max(std::min(kMessageLimit, buf_.size() + kFrameLimit));
        ws_.async_read_some(buf_, 0,
                            [self = shared_from_this()](beast::error_code e, size_t) { self->on_service_read(e); });
    }

    void on_service_read(beast::error_code ec) {
        if (ec) return end_admitted();
        // The run is stopping: what the client sent is no longer handled.
        if (closing_ || ended_ || st_->stopping()) return;
        if (!ws_.is_message_done()) return read_service();
        if (!ws_.got_text()) {
            buf_.consume(buf_.size());
            return read_service();
        }
        const std::string text = beast::buffers_to_string(buf_.data());
        buf_.consume(buf_.size());
        auto m = parse_client_message(text);
        if (!m) {
            // An Invoke that only a bound of the reader keeps from being read is answered: its
            // client waits for that answer. Anything else that does not read is dropped.
            if (auto refused = refused_invoke(text))
                return answer_then_read(invoke_result(refused->request_id, err(std::move(refused->error))));
            return read_service();
        }
        if (std::holds_alternative<Auth>(*m)) return read_service();
        // Handled to the end before the next message is read; the blocking work runs on the
        // task runtime, never on the I/O threads.
        auto msg = std::make_shared<ClientMessage>(std::move(m).value());
        try {
            spawn_handling(msg);
        } catch (const std::exception& e) {
            // No worker could be started for it: a command is answered with the reason (left
            // unanswered, the client would wait for it for ever), anything else only logged,
            // and the session reads on.
            log_line(std::string("[RemoteServer] Message not handled: ") + e.what());
            auto* inv = std::get_if<Invoke>(msg.get());
            if (inv == nullptr) return read_service();
            answer_then_read(invoke_result(inv->request_id, err(e.what())));
        }
    }

    void answer_then_read(std::string reply) {
        send(std::move(reply), [self = shared_from_this()](bool ok) {
            if (ok) self->read_service();
            else self->end_admitted();
        });
    }

    void spawn_handling(const std::shared_ptr<ClientMessage>& msg) {
        TaskRuntime::global().spawn([self = shared_from_this(), msg] {
            if (self->st_->stopping()) return;
            std::optional<std::string> reply;
            try {
                reply = self->handle(*msg);
            } catch (...) {
                // Not even the failure could be told (memory ran out twice): the session reads on.
            }
            asio::post(self->ws_.get_executor(), [self, reply = std::move(reply)]() mutable {
                if (!reply) return self->read_service();
                self->answer_then_read(std::move(*reply));
            });
        });
    }

    std::optional<std::string> handle(ClientMessage& m) {
        auto report = [](std::string_view what, const Status& s) {
            if (!s) log_line("[RemoteServer] " + std::string(what) + " error: " + escape_for_log(s.error()));
        };
        pty::PtyManager& ptys = *st_->pty;
        if (auto* w = std::get_if<PtyWrite>(&m)) {
            // Through the terminal's own input queue, in order with the desktop's writes; the
            // session does not wait for a child that does not read, the answer is only logged.
            ptys.write(w->id, std::move(w->data), [report](Status s) { report("PtyWrite", s); });
        } else if (auto* r = std::get_if<PtyResize>(&m)) {
            report("PtyResize", ptys.resize(r->id, r->cols, r->rows));
        } else if (auto* s = std::get_if<PtySpawn>(&m)) {
            pty::SpawnRequest req;
            req.id = s->id;
            req.cols = s->cols;
            req.rows = s->rows;
            req.cwd = s->cwd;
            req.args = s->args;
            req.session_id = s->session_id;
            report("PtySpawn", ptys.spawn(st_->app ? st_->app->page : nullptr, req));
        } else if (auto* k = std::get_if<PtyKill>(&m)) {
            // The answer is only logged: the session goes on while the tree is being ended.
            ptys.kill(k->id, [report](Status s) { report("PtyKill", s); });
        } else if (auto* inv = std::get_if<Invoke>(&m)) {
            Result<json::Value> out = err("");
            try {
                out = dispatch_remote_command(inv->command, std::move(inv->args), st_->app);
                return invoke_result(inv->request_id, out);
            } catch (...) {
                out = err("");  // the result goes first: the failure's own message is small
                return invoke_result(inv->request_id, err(app::exception_text(std::current_exception())));
            }
        } else if (auto* sw = std::get_if<StartWatch>(&m)) {
            st_->watchers.start(sw->watch_id, sw->path, st_->file_tx);
        } else if (auto* stop = std::get_if<StopWatch>(&m)) {
            st_->watchers.stop(stop->watch_id);
        }
        return std::nullopt;
    }

    void write_next() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front().text), [self = shared_from_this()](beast::error_code ec, size_t) {
            auto done = std::move(self->queue_.front().done);
            self->queue_.pop_front();
            if (ec) {
                self->writing_ = false;
                done(false);
                return self->end_admitted();
            }
            done(true);
            if (self->queue_.empty() || self->ended_) self->writing_ = false;
            else self->write_next();
        });
    }

    // Frames not yet being written are answered "not sent".
    void drop_queue() {
        size_t keep = writing_ ? 1 : 0;
        while (queue_.size() > keep) {
            auto done = std::move(queue_.back().done);
            queue_.pop_back();
            done(false);
        }
    }

    void stop_forwarders() {
        if (pty_cancel_) pty_cancel_->cancel();
        if (file_cancel_) file_cancel_->cancel();
    }

    // The run is stopping: the admitted client is told with a close frame (or cut, see shut).
    void close_admitted() {
        closing_ = true;
        end_session();
        drop_queue();
        ws_.async_close(websocket::close_code::going_away,
                        [self = shared_from_this()](beast::error_code) { self->end_admitted(); });
    }

    void end_admitted() {
        if (ended_) return;
        ended_ = true;
        phase_ = Phase::Ended;
        end_session();
        drop_queue();
        close_socket();
    }

    // The end of an admitted session, once, on the session's strand and before its socket
    // closes: no more frames from the forwarders, the run's watches gone, the client mark
    // cleared, the line logged.
    void end_session() {
        if (session_ended_) return;
        session_ended_ = true;
        stop_forwarders();
        auto watches = std::make_shared<WatchMap::Watchers>(st_->watchers.stop_all());
        st_->client_connected.store(false);
        log_line("[RemoteServer] Client disconnected");
        // Dropping a watcher joins its thread, which may be reading a file: not on this thread.
        if (watches->empty()) return;
        try {
            TaskRuntime::global().spawn([watches = std::move(watches)]() mutable { watches.reset(); });
        } catch (const std::exception&) {
            // No worker to be had: the task, dropped unrun, took them with it here.
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<RunState> st_;
    asio::steady_timer deadline_;
    asio::steady_timer place_;  // frees the waiting place
    asio::steady_timer grace_;  // cuts a stopped session that cannot take its close frame
    beast::flat_buffer buf_;
    Phase phase_ = Phase::Accepting;
    bool counted_ = true;  // holds one of the run's waiting places until admitted or gone
    bool first_control_ = false;
    bool admitted_ = false;
    bool closing_ = false;
    bool ended_ = false;
    bool session_ended_ = false;
    bool socket_closed_ = false;
    std::deque<Frame> queue_;
    bool writing_ = false;
    std::optional<pty::PtyBroadcast::Canceller> pty_cancel_;
    std::optional<FileBroadcast::Canceller> file_cancel_;
};

}  // namespace

void start_ws_session(beast::tcp_stream stream, Request req, std::shared_ptr<RunState> state) {
    auto s = std::make_shared<WsSession>(std::move(stream), state);
    state->add_open(s);
    s->run(std::move(req));
}

}  // namespace marnel::remote
