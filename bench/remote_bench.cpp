// Terminal output to a remote WebSocket client: one producer's output through a terminal, the
// terminal broadcast and the remote server (base64 in JSON frames) to an authenticated client,
// against websocketd relaying the same producer's standard output to a client of its own, in
// its line mode (its default) and in its binary mode.
// MARNEL_BENCH_SMALL=1: a small amount.
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "app/services.hpp"
#include "pty/pty_manager.hpp"
#include "ws_server/remote_server.hpp"

using namespace marnel;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using bench_util::small;
size_t total_bytes() { return small() ? (2u << 20) : (64u << 20); }

// Lines of 64 bytes, the newline included.
std::string producer(size_t n) {
    return "yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ | head -c " + std::to_string(n);
}

using Ws = websocket::stream<tcp::socket>;

std::unique_ptr<Ws> open_ws(asio::io_context& ioc, uint16_t port, const std::string& target) {
    tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    auto ws = std::make_unique<Ws>(std::move(s));
    ws->set_option(websocket::stream_base::decorator([port](websocket::request_type& r) {
        r.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
    }));
    ws->read_message_max(64u << 20);
    ws->handshake("127.0.0.1:" + std::to_string(port), target);
    return ws;
}

size_t base64_bytes(std::string_view b64) {
    size_t n = b64.size() / 4 * 3;
    if (b64.ends_with("==")) n -= 2;
    else if (b64.ends_with("=")) n -= 1;
    return n;
}

struct Transfer {
    size_t bytes = 0;
    Clock::duration time{};
};

// Ours: the client is admitted first, then a terminal runs the producer; its output counts
// until the terminal's first exit report, which follows all of its output.
Transfer ours(size_t n, int run) {
    auto app = app::make_app(nullptr, nullptr);
    auto info = app->remote->start(app, std::nullopt);
    if (!info) return {};
    asio::io_context ioc;
    auto ws = open_ws(ioc, info->port, "/ws");
    ws->write(asio::buffer(R"({"type":"Auth","token":")" + info->token + "\"}"));
    beast::flat_buffer buf;
    ws->read(buf);
    buf.consume(buf.size());
    platform::PtyCommand cmd;
    cmd.program = "/bin/sh";
    cmd.args = {"-c", "stty -onlcr; " + producer(n)};
    std::string id = "bench-" + std::to_string(run);
    Transfer t;
    auto t0 = Clock::now();
    if (!app->pty->start(nullptr, id, 80, 24, cmd, "/")) return {};
    for (;;) {
        ws->read(buf);
        std::string_view m(static_cast<const char*>(buf.data().data()), buf.size());
        if (m.starts_with(R"({"type":"PtyExit")")) break;
        auto at = m.find(R"("data":")");
        if (at != std::string_view::npos) t.bytes += base64_bytes(m.substr(at + 8, m.size() - at - 8 - 2));
        buf.consume(buf.size());
    }
    t.time = Clock::now() - t0;
    (void)app->pty->kill(id);
    app->remote->stop();
    return t;
}

uint16_t free_port() {
    asio::io_context ioc;
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// websocketd starts the producer for each connection and relays its standard output; the
// producer runs on a terminal there too (through script(1)), so both relay terminal output.
Transfer websocketd(size_t n, bool binary) {
    uint16_t port = free_port();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string p = "--port=" + std::to_string(port);
        const char* mode = binary ? "--binary" : "--loglevel=error";
        std::string on_terminal = "stty -onlcr -echo; " + producer(n);
        ::execlp("websocketd", "websocketd", p.c_str(), "--address=127.0.0.1", "--loglevel=error", mode, "script",
                 "-qefc", on_terminal.c_str(), "/dev/null", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    asio::io_context ioc;
    std::unique_ptr<Ws> ws;
    // It is ready when it accepts a connection.
    for (int i = 0; i < 1000 && !ws; ++i) {
        try {
            ws = open_ws(ioc, port, "/");
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Transfer t;
    if (ws) {
        auto t0 = Clock::now();
        beast::flat_buffer buf;
        for (;;) {
            beast::error_code ec;
            ws->read(buf, ec);
            if (ec) break;
            // Line mode drops each line's newline.
            t.bytes += buf.size() + (binary ? 0 : 1);
            buf.consume(buf.size());
        }
        t.time = Clock::now() - t0;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return t;
}

double mb_per_s(const Transfer& t) {
    return static_cast<double>(t.bytes) / (1 << 20) / std::chrono::duration<double>(t.time).count();
}

// The terminal does not wait for a slow remote client (its broadcast drops the oldest items
// instead), so ours counts what reached the client, and how much did not.
void BM_TerminalOutputToWebSocketVsWebsocketd(benchmark::State& state) {
    const size_t n = total_bytes();
    Transfer us, line, bin;
    int run = 0;
    for (auto _ : state) {
        auto a = ours(n, run++);
        auto b = websocketd(n, false);
        auto c = websocketd(n, true);
        if (a.bytes == 0 || b.bytes == 0 || c.bytes == 0) {
            state.SkipWithError("a transfer delivered nothing (is websocketd installed?)");
            return;
        }
        us.bytes += a.bytes, us.time += a.time;
        line.bytes += b.bytes, line.time += b.time;
        bin.bytes += c.bytes, bin.time += c.time;
    }
    state.counters["ours_MBps"] = mb_per_s(us);
    state.counters["ours_lost_pct"] = 100.0 * (1.0 - static_cast<double>(us.bytes) / static_cast<double>(n * run));
    state.counters["websocketd_MBps"] = mb_per_s(line);
    state.counters["websocketd_binary_MBps"] = mb_per_s(bin);
    state.counters["ratio"] = mb_per_s(us) / mb_per_s(line);
    state.counters["ratio_binary"] = mb_per_s(us) / mb_per_s(bin);
}
BENCHMARK(BM_TerminalOutputToWebSocketVsWebsocketd)->Unit(benchmark::kMillisecond)->Iterations(small() ? 1 : 2);

}  // namespace

BENCHMARK_MAIN();
