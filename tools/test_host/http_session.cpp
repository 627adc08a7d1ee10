/*
 * Serves one HTTP connection as a loop: read() waits for a request, on_read() checks and routes
 * it, and write() sends the answer, then starts the next read if the connection is kept alive. An
 * accepted WebSocket upgrade leaves the loop, its socket moving to a BridgeSession. Other requests
 * go to handle(), which passes control calls to the Host and looks other paths up among the page's
 * files. Pending operations hold a shared pointer to the session, so a shared_ptr must own it
 * before run().
 */
#include "app/page_assets.hpp"
#include "sessions.hpp"
#include "token.hpp"

namespace marnel::testhost {

namespace {

constexpr std::string_view kControl = "/control/";
// 1,048,576 bytes; a larger body fails the read, and on_read() then closes the connection without
// an answer.
constexpr size_t kBodyLimit = 1u << 20;

http::response<http::string_body> text_response(const http::request<http::string_body>& req, http::status st,
                                                std::string body, std::string_view type = "text/plain; charset=utf-8") {
    http::response<http::string_body> res{st, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    // Sets Content-Length from the body, so the body must be in place by now.
    res.prepare_payload();
    return res;
}

// Without a '?' find() gives npos and substr() keeps the whole target: "/bridge?x=1" and "/bridge"
// both give "/bridge".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, std::shared_ptr<Host> host)
    : stream_(std::move(socket)), host_(std::move(host)) {}

void HttpSession::run() { read(); }

void HttpSession::read() {
    // A parser takes one message only, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
    if (ec) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    http::request<http::string_body> req = parser_->release();
    // Two Host headers name no one host: which one a proxy or the page saw is unknown.
    if (req.count(http::field::host) > 1) {
        write(text_response(req, http::status::bad_request, "Bad Request"));
        return;
    }
    const bool host_ok = host_->host_ok(req[http::field::host]);
    if (host_ok && websocket::is_upgrade(req)) {
        // Only the page itself, loaded from this host, may open the bridge.
        if (path_of(req.target()) == "/bridge" && host_->origin_ok(req[http::field::origin])) {
            // No further operation is started here, so this session is released once the handler
            // returns.
            std::make_shared<BridgeSession>(stream_.release_socket(), host_)->run(std::move(req));
            return;
        }
        write(text_response(req, http::status::forbidden, "Forbidden"));
        return;
    }
    if (!host_ok) {
        write(text_response(req, http::status::forbidden, "Forbidden"));
        return;
    }
    write(handle(req));
}

http::response<http::string_body> HttpSession::handle(const http::request<http::string_body>& req) {
    std::string_view path = path_of(req.target());
    if (path.substr(0, kControl.size()) == kControl) {
        // The control interface is for the test runner, never for a page: a browser sends an
        // Origin with cross-site requests, the runner sends none.
        std::string_view auth = req[http::field::authorization];
        constexpr std::string_view kBearer = "Bearer ";
        // The prefix test must come first: it proves the header has at least seven characters,
        // without which the second substr() could throw.
        bool authed = auth.substr(0, kBearer.size()) == kBearer && host_->token_ok(auth.substr(kBearer.size()));
        if (!authed || req.find(http::field::origin) != req.end())
            return text_response(req, http::status::forbidden, "Forbidden");
        bool post = req.method() == http::verb::post;
        if (!post && req.method() != http::verb::get)
            return text_response(req, http::status::method_not_allowed, "Method Not Allowed");
        ControlAnswer a = host_->control(path.substr(kControl.size()), post, req.body());
        return text_response(req, static_cast<http::status>(a.status), json::compact(a.body), "application/json");
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return text_response(req, http::status::method_not_allowed, "Method Not Allowed");
    auto asset = app::find_page_asset(path);
    if (!asset) return text_response(req, http::status::not_found, "Not Found");
    std::string bytes(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    auto res = text_response(req, http::status::ok, std::move(bytes), app::content_type_for(asset->path));
    res.set("Content-Security-Policy", host_->content_security_policy());
    // Cleared after the length was set, so HEAD reports the size GET would send.
    if (req.method() == http::verb::head) res.body().clear();
    return res;
}

void HttpSession::write(http::response<http::string_body> res) {
    // async_write() only refers to the message, so the handler's copy of the pointer keeps it
    // alive until the write is done.
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
        if (ec || !sp->keep_alive()) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        self->read();
    });
}

}  // namespace marnel::testhost
