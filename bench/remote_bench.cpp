// Terminal output to a remote WebSocket client that keeps up: one producer's output through a
// terminal, the terminal broadcast and the remote server (base64 in JSON frames) to an
// authenticated client, paired in the same run with websocketd relaying the same producer's
// output in its binary mode. Prints the medians of the pairs: each side's rate, their ratio with
// its spread, and the share of the output that did not reach our client.
// MARNEL_BENCH_SMALL=1: a small amount, one pair.
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/services.hpp"
#include "bench_util.hpp"
#include "pty/pty_manager.hpp"
#include "remote/remote_server.hpp"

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
    size_t frames = 0;
    Clock::duration time{};
};

// Ours: the client is admitted first, then a terminal runs the producer; its output counts
// until the terminal's first exit report, which follows all of its output.
Transfer ours(size_t n, int run) {
    auto app = app::make_app(nullptr, nullptr);
    auto info = remote::server_slot().start(app, std::nullopt);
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
        ++t.frames;
        buf.consume(buf.size());
    }
    t.time = Clock::now() - t0;
    (void)app->pty->kill(id);
    remote::server_slot().stop();
    return t;
}

uint16_t free_port() {
    asio::io_context ioc;
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// websocketd starts the producer for each connection and relays its standard output as binary
// frames; the producer runs on a terminal there too (through script(1)), so both relay terminal
// output.
Transfer websocketd(size_t n) {
    uint16_t port = free_port();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string p = "--port=" + std::to_string(port);
        std::string on_terminal = "stty -onlcr -echo; " + producer(n);
        ::execlp("websocketd", "websocketd", p.c_str(), "--address=127.0.0.1", "--loglevel=error", "--binary", "script",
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
            t.bytes += buf.size();
            ++t.frames;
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

// The terminal does not wait for a remote client (its broadcast drops the oldest items for
// one that falls behind), so ours counts what reached the client, and how much did not. The
// two sides of a pair take turns going first.
void BM_TerminalOutputToWebSocketVsWebsocketdBinary(benchmark::State& state) {
    const size_t n = total_bytes();
    const int pairs = small() ? 1 : 7;
    std::vector<double> lost, ours_frame, peer_frame;
    bench_util::Pairs rates;
    for (auto _ : state) {
        for (int k = 0; k < pairs; ++k) {
            Transfer a, b;
            if (k % 2 == 0) {
                a = ours(n, k);
                b = websocketd(n);
            } else {
                b = websocketd(n);
                a = ours(n, k);
            }
            if (a.bytes == 0 || b.bytes == 0) {
                state.SkipWithError("a transfer delivered nothing (is websocketd installed?)");
                return;
            }
            rates.add(mb_per_s(a), mb_per_s(b));
            lost.push_back(100.0 * (1.0 - static_cast<double>(a.bytes) / static_cast<double>(n)));
            ours_frame.push_back(static_cast<double>(a.bytes) / 1024.0 / static_cast<double>(a.frames));
            peer_frame.push_back(static_cast<double>(b.bytes) / 1024.0 / static_cast<double>(b.frames));
            std::fprintf(stderr,
                         "pair %d: ours %.1f MB/s (%.2f %% lost, %.1f KiB a frame), websocketd --binary %.1f MB/s "
                         "(%.1f KiB a frame)\n",
                         k, rates.a.back(), lost.back(), ours_frame.back(), rates.b.back(), peer_frame.back());
        }
    }
    using bench_util::median;
    state.counters["pairs"] = pairs;
    state.counters["ours_MBps"] = rates.a_median();
    state.counters["websocketd_binary_MBps"] = rates.b_median();
    state.counters["ratio_binary"] = rates.ratio_median();
    state.counters["ratio_binary_lo"] = rates.ratio_low();
    state.counters["ratio_binary_hi"] = rates.ratio_high();
    state.counters["lost_pct"] = median(lost);
    state.counters["lost_pct_max"] = *std::max_element(lost.begin(), lost.end());
    state.counters["ours_KiB_per_frame"] = median(ours_frame);
    state.counters["websocketd_KiB_per_frame"] = median(peer_frame);
    std::fprintf(stderr, "terminal to a remote client, ours against websocketd --binary (rates): %s\n",
                 rates.summary().c_str());
}
BENCHMARK(BM_TerminalOutputToWebSocketVsWebsocketdBinary)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
