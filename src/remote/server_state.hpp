// Inside the remote server: Asio and Beast types, the state one run shares with its routes and
// connections, and the pieces that serve it (listener, HTTP connection, WebSocket session).
#pragma once
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/base/call.hpp"
#include "pty/pty_manager.hpp"
#include "remote/watches.hpp"

namespace marnel::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The I/O of every run: one context for the process, run by two threads of the task runtime.
asio::io_context& remote_io();
// Starts the context's threads that are not running yet; throws as the task runtime does when
// not even one runs.
void run_remote_io();

// Something of a run that the run's stop ends (an HTTP connection, a WebSocket session).
class Closable {
public:
    virtual ~Closable() = default;
    virtual void shut() = 0;  // from any thread
};

// Before authentication: at most this many fresh upgrades may wait, each holding its place for
// at most kWaitingPlaceHold (an idle one keeps its connection until kAuthDeadline but no longer
// keeps the real client out), each frame at most kAuthFrameLimit; headers at most kHeaderLimit;
// a read that stalls is cut after kReadTimeout.
inline constexpr int kMaxWaitingUpgrades = 32;
inline constexpr auto kWaitingPlaceHold = std::chrono::seconds(2);
inline constexpr size_t kAuthFrameLimit = 64 * 1024;
inline constexpr size_t kHeaderLimit = 8 * 1024;
inline constexpr auto kReadTimeout = std::chrono::seconds(30);
inline constexpr auto kAuthDeadline = std::chrono::seconds(10);
// After authentication: messages of at most kMessageLimit in frames of at most kFrameLimit.
inline constexpr size_t kMessageLimit = 64u << 20;
inline constexpr size_t kFrameLimit = 16u << 20;
// The terminal forwarder takes at most kOutputBatch broadcast items at a time, so a frame carries
// at most 256 KiB of output, well within what clients take in one message; each forwarder has
// at most kForwardWindow frames in the session's queue. While a terminal streams (its last item
// filled a whole read) and less than kOutputGatherBytes wait, the forwarder lets it run on for
// kOutputGather before it takes what came meanwhile into the same frame: output that floods is
// late by no more than that, and output that trickles (an echo) goes at once.
inline constexpr size_t kOutputBatch = 64;
inline constexpr size_t kForwardWindow = 2;
inline constexpr auto kOutputGather = std::chrono::milliseconds(1);
inline constexpr size_t kOutputGatherBytes = 64 * 1024;
// A stopped run's sessions are sent a close frame; one whose client does not take it (a full
// send queue) is cut after this.
inline constexpr auto kStopGrace = std::chrono::seconds(2);

struct RunState {
    std::shared_ptr<commands::App> app;
    std::string token_hash;
    std::shared_ptr<pty::PtyManager> pty;
    FileBroadcast::Sender file_tx;
    WatchMap watchers;
    std::atomic<bool> client_connected{false};
    std::atomic<int> waiting_upgrades{0};
    uint16_t port = 0;
    bool ipv6 = false;  // the port is held on ::1 too, so "[::1]:{port}" is this server's name

    // The remote interface folder (canonical) when present, and the index page text.
    std::optional<std::filesystem::path> ui_root;
    std::optional<std::string> index_html;
    bool ui_missing = false;  // no folder at all: `/` says the page is not installed

    // Connections and sessions that the run's stop ends. Once stopping, no session handles a
    // client message any more.
    void add_open(const std::shared_ptr<Closable>& c);
    void shut_all();
    bool stopping() const { return stopping_.load(); }

private:
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::vector<std::weak_ptr<Closable>> open_;
};

// Serves one run: accepts on its loopback addresses (127.0.0.1, and ::1 where the system has
// it) until stopped, each connection on a strand of its own.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(std::vector<tcp::acceptor> acceptors, std::shared_ptr<RunState> state);
    void run();
    // Closes the listening sockets, then ends every open connection and session of the run.
    void stop();
    // Ready once every listening socket has closed.
    std::shared_future<void> closed() const { return closed_future_; }

private:
    struct Door {
        explicit Door(tcp::acceptor a) : acceptor(std::move(a)) {}
        tcp::acceptor acceptor;
        std::string last_error;
    };
    void accept(size_t door);

    std::vector<std::unique_ptr<Door>> doors_;
    std::shared_ptr<RunState> state_;
    std::promise<void> closed_;
    std::shared_future<void> closed_future_;
    std::atomic<bool> stopped_{false};
    std::atomic<size_t> open_doors_{0};
};

// One HTTP connection: requests one after another, upgrades to a WebSocket session at /ws.
void serve_http(tcp::socket socket, std::shared_ptr<RunState> state);

// Takes over an upgrade request that passed the route's checks.
void start_ws_session(beast::tcp_stream stream, http::request<http::string_body> req, std::shared_ptr<RunState> state);

}  // namespace marnel::remote
