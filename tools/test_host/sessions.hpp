// The two kinds of connection the test host accepts: plain HTTP (the page's files and the
// control interface) and, after an upgrade on /bridge, the page's bridge WebSocket.
#pragma once
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "host.hpp"

namespace marnel::testhost {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<Host> host);
    void run();

private:
    void read();
    void on_read(beast::error_code ec);
    http::response<http::string_body> handle(const http::request<http::string_body>& req);
    void write(http::response<http::string_body> res);

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Host> host_;
};

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
public:
    BridgeSession(tcp::socket&& socket, std::shared_ptr<Host> host);
    void run(http::request<http::string_body> upgrade);
    // From any thread; messages leave in the order they were sent. A binary one (a byte event,
    // app::binary_event_frame) goes as a binary frame, the rest as text frames.
    void send(std::string data, bool binary = false);
    // A text frame of head, body and tail, written from the three strings as they are.
    void send_parts(std::string head, std::string body, std::string tail);
    void close();

private:
    void read();
    void on_message(std::string text);
    void write_next();
    void finish_close();
    void arm_batch_timer();

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Host> host_;
    // A frame: its text (or bytes), then for a message sent in parts its body and tail.
    struct Frame {
        std::string data;
        bool binary = false;
        std::string body, tail;
    };
    void queue(Frame f);
    std::deque<Frame> out_;
    bool writing_ = false;
    // Byte events that follow one another closely travel together (see send()).
    asio::steady_timer batch_timer_;
    bool batch_wait_ = false;
    std::chrono::steady_clock::time_point last_binary_{};
    bool hello_ = false;
    bool closed_ = false;
    bool close_sent_ = false;
};

}  // namespace marnel::testhost
