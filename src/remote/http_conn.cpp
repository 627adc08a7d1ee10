// One HTTP connection of a run and its routes.
#include <boost/beast/http/string_body.hpp>

#include "remote/http_routes.hpp"
#include "remote/ui_folder.hpp"

namespace marnel::remote {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;

// Without a "?" find gives npos, and substr then returns the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The names under which a browser reaches this server and no other: its addresses, and
// "localhost", whose ::1 is either held by the run too or not on the system at all.
bool own_name(const RunState& st, std::string_view name) {
    const std::string p = std::to_string(st.port);
    return name == "127.0.0.1:" + p || name == "localhost:" + p || (st.ipv6 && name == "[::1]:" + p);
}

// DNS rebinding and cross-site WebSocket hijacking: only this server's own names, and only
// pages of its own origin, are served.
bool host_ok(const RunState& st, const Request& req) {
    // Indexing a field gives just one of its values, so a repeated Host is refused rather than
    // leaving the other value unchecked.
    if (req.count(http::field::host) != 1) return false;
    return own_name(st, req[http::field::host]);
}

bool origin_ok(const RunState& st, const Request& req) {
    size_t n = req.count(http::field::origin);
    // Clients other than browsers, and plain page navigation, send no Origin, so its absence is
    // accepted; the Host check still applies.
    if (n == 0) return true;
    if (n > 1) return false;
    std::string_view o = req[http::field::origin];
    constexpr std::string_view kScheme = "http://";
    return o.starts_with(kScheme) && own_name(st, o.substr(kScheme.size()));
}

// One connection, looping from read to route to write and back while keep-alive lasts. Each
// pending handler holds a shared_ptr to the object, which keeps it alive between steps. busy_
// marks a request being answered, closing_ a requested shutdown, and done_ a socket that is closed
// or handed to the WebSocket session.
class HttpConn : public Closable, public std::enable_shared_from_this<HttpConn> {
public:
    HttpConn(tcp::socket s, std::shared_ptr<RunState> st) : stream_(std::move(s)), st_(std::move(st)) {}

    void run() {
        st_->add_open(shared_from_this());
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    void shut() override {
        // Posting to the stream's executor keeps the flag changes in line with the read and write
        // handlers, whichever thread asks for the shutdown.
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            // A request being answered is finished first; an idle connection goes now.
            if (!self->busy_) self->close();
        });
    }

private:
    void read() {
        // A shutdown that arrived during an answer takes effect here, once that answer has been
        // written.
        if (closing_ || done_) return close();
        busy_ = false;
        // A parser serves a single message, so each request gets a new one. buf_ is kept, because
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kReadTimeout);
        http::async_read(stream_, buf_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // Closing the stream cancels the pending read, whose handler still runs and must then do
        // nothing.
        if (done_) return;
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            busy_ = true;
            // No complete request was parsed, so an empty HTTP/1.1 one stands in to build the
            // answer. Keep-alive is turned off because the rest of the oversized request is still
            // unread and would be taken for a new one.
            Request req;
            req.version(11);
            auto st = ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                      : http::status::payload_too_large;
            auto res = text_response(req, st, "", "");
            res.keep_alive(false);
            return write(std::move(res));
        }
        if (ec) return close();
        busy_ = true;
        Request req = parser_->release();
        route(std::move(req));
    }

    void route(Request req) {
        // This stands before any routing, so preflight requests and WebSocket upgrades pass the
        // same check.
        if (!host_ok(*st_, req) || !origin_ok(*st_, req))
            return write(text_response(req, http::status::forbidden, "Forbidden"));
        if (req.method() == http::verb::options) {
            auto res = text_response(req, http::status::ok, "", "");
            add_cross_origin(res, true);
            // The cross-origin headers were just added in their preflight form, so write, which
            // adds the ordinary form, is bypassed.
            return write_raw(std::move(res));
        }
        std::string_view path = path_of(req.target());
        if (path == "/ws") return ws_route(std::move(req));
        const bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;
        if (path == "/health" || (path == "/" && st_->index_html)) {
            if (!get_or_head) {
                auto res = text_response(req, http::status::method_not_allowed, "", "");
                res.set(http::field::allow, "GET,HEAD");
                return write(std::move(res));
            }
            if (path == "/health") return write(text_response(req, http::status::ok, "ok"));
            return write(text_response(req, http::status::ok, *st_->index_html, "text/html; charset=utf-8"));
        }
        if (path == "/" && st_->ui_missing && get_or_head)
            return write(text_response(req, http::status::not_found, kNotInstalledPage, "text/html; charset=utf-8"));
        if (!st_->ui_root) return write(text_response(req, http::status::not_found, "", ""));
        std::visit([&](auto&& res) { write(std::move(res)); }, serve_static(*st_, req));
    }

    void ws_route(Request req) {
        auto refuse = [&](http::status s, std::string text) { write(text_response(req, s, std::move(text))); };
        if (req.method() != http::verb::get)
            return refuse(http::status::method_not_allowed, "Request method must be `GET`");
        if (!http::token_list{req[http::field::connection]}.exists("upgrade"))
            return refuse(http::status::bad_request, "Connection header did not include 'upgrade'");
        if (!beast::iequals(req[http::field::upgrade], "websocket"))
            return refuse(http::status::bad_request, "`Upgrade` header did not include 'websocket'");
        if (req.find(http::field::sec_websocket_key) == req.end())
            return refuse(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
        if (req[http::field::sec_websocket_version] != "13")
            return refuse(http::status::bad_request, "`Sec-WebSocket-Version` header did not include '13'");
        if (req.version() < 11)
            return refuse(http::status::upgrade_required,
                          "WebSocket request couldn't be upgraded since no upgrade state was present");
        // The place is taken before the limit is judged, so two upgrades arriving together cannot
        // both get the last one. fetch_add returns the earlier count: a result equal to the limit
        // means the places are full, and the addition is undone.
        if (st_->waiting_upgrades.fetch_add(1) >= kMaxWaitingUpgrades) {
            st_->waiting_upgrades.fetch_sub(1);
            return refuse(http::status::service_unavailable, "Too many connections are waiting to authenticate");
        }
        if (st_->client_connected.load()) {
            // Every refusal after the count was raised has to give the place back; on success it
            // is still held when the session starts.
            st_->waiting_upgrades.fetch_sub(1);
            return refuse(http::status::conflict, "Another client is already connected");
        }
        // Set before the stream is moved away, so a later shut finds done_ in close and leaves the
        // moved-from stream alone.
        done_ = true;
        // The deadline set for reading the request would otherwise go along with the stream.
        stream_.expires_never();
        start_ws_session(std::move(stream_), std::move(req), st_);
    }

    template <class Body>
    void write(http::response<Body>&& res) {
        add_cross_origin(res, false);
        write_raw(std::move(res));
    }

    template <class Body>
    void write_raw(http::response<Body>&& res) {
        // async_write only refers to the message, so the handler shares ownership of it until the
        // write has ended.
        auto sp = std::make_shared<http::response<Body>>(std::move(res));
        stream_.expires_after(kReadTimeout);
        http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
            if (ec || !sp->keep_alive()) return self->close();
            self->read();
        });
    }

    void close() {
        // Shutdown, a failed read and a finished write can each lead here; the flag lets only the
        // first act on the socket.
        if (done_) return;
        done_ = true;
        beast::error_code ec;
        // The error is ignored because the peer may already have gone.
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<RunState> st_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool busy_ = false;
    bool closing_ = false;
    bool done_ = false;
};

}  // namespace

StringResponse text_response(const Request& req, http::status st, std::string body, std::string_view type) {
    StringResponse res{st, req.version() == 0 ? 11u : req.version()};
    if (!type.empty()) res.set(http::field::content_type, type);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    // The length is set while the body is still there, so a HEAD answer announces the size that
    // GET would send, and the body is emptied only afterwards.
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    return res;
}

void serve_http(tcp::socket socket, std::shared_ptr<RunState> state) {
    // The local pointer is gone when this returns; from then on the pending handlers keep the
    // connection alive.
    std::make_shared<HttpConn>(std::move(socket), std::move(state))->run();
}

}  // namespace marnel::remote
