// The catalogue listing's extraction on hostile page text of 8 MiB (256 KiB with
// MARNEL_BENCH_SMALL=1): an unterminated skills array, a page made of array openings that never
// complete, and a whole valid array; the peer is one plain substring search over the same text,
// the two taking turns (the median of the per-pair ratios, with their spread). Target: under a
// second for each 8 MiB page. And the listing as a user fetches it: a process that starts, fetches
// the valid page from a server on 127.0.0.1 in this benchmark and reads it (marnel-invoke
// --catalogue-base URL fetch_quorvel) against a shell pipeline that fetches it and looks for its
// entries (curl | grep).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "commands/skills/catalogue.hpp"
#include "invoke.hpp"

namespace {

size_t page_size() { return bench_util::small() ? (256u << 10) : (8u << 20); }
int pairs() { return bench_util::small() ? 2 : 11; }
int runs_per_leg() { return bench_util::small() ? 1 : 5; }

const std::string kObj = R"({"source":"acme/agent-skills","skillId":"pdf-tools","name":"PDF Tools","installs":15300})";

std::string repeated(const std::string& head, const std::string& unit, const std::string& tail) {
    std::string s = head;
    while (s.size() < page_size()) s += unit;
    return s + tail;
}

const std::string& page(int kind) {
    static const std::string pages[] = {
        repeated("[" + kObj, "," + kObj, ""),   // never closed
        repeated("", "[{\"source\":\"", ""),    // openings only
        repeated("[" + kObj, "," + kObj, "]"),  // valid
    };
    return pages[kind];
}

template <class Body>
double leg_ms(Body body) {
    double t = bench_util::now_ms();
    for (int i = 0; i < runs_per_leg(); ++i) body();
    return bench_util::now_ms() - t;
}

void BM_ParseCatalogueVsSubstringScan(benchmark::State& state) {
    const std::string& text = page(static_cast<int>(state.range(0)));
    bench_util::Pairs p;
    for (auto _ : state) {
        p = bench_util::alternate(
            pairs(),
            [&] {
                return leg_ms([&] {
                    auto r = marnel::skills::parse_skills_catalogue(text);
                    benchmark::DoNotOptimize(r);
                });
            },
            [&] {
                return leg_ms([&] {
                    size_t n = 0;
                    for (size_t at = text.find("\"installs\":"); at != std::string::npos;
                         at = text.find("\"installs\":", at + 1))
                        ++n;
                    benchmark::DoNotOptimize(n);
                });
            });
        state.SetIterationTime(p.a_median() / runs_per_leg() / 1000.0);
    }
    bench_util::put_pairs(state, "parse_vs_find", p, "catalogue page " + std::to_string(state.range(0)));
    state.counters["page_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ParseCatalogueVsSubstringScan)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("page")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Answers every request on 127.0.0.1 with one page, then closes the connection.
class PageServer {
public:
    explicit PageServer(std::string body) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/x-component\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body_.size()) + "\r\n\r\n";
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            const std::string out = head + body_;
            for (size_t at = 0; at < out.size();) {
                ssize_t n = ::send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_FetchCatalogueProcessVsCurlGrep(benchmark::State& state) {
    PageServer server(page(2));
    if (server.port() == 0) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    bench_util::Pairs p;
    for (auto _ : state) {
        p = bench_util::alternate(
            pairs(),
            [&] {
                return bench_invoke::invoke_once("fetch_quorvel", R"({"tab":"all"})", {"--catalogue-base", base}).ms;
            },
            [&] {
                auto m =
                    bench_util::measure_child({"sh", "-c", "curl -s \"$0/?_rsc=1\" | grep -c '\"installs\":'", base});
                return m.ok ? m.ms : 0;
            });
        state.SetIterationTime(p.a_median() / 1000.0);
    }
    if (bench_invoke::an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    if (p.count() == 0) state.SkipWithError("curl did not fetch the page");
    bench_util::put_pairs(state, "process_vs_curl_grep", p, "catalogue fetch");
}
BENCHMARK(BM_FetchCatalogueProcessVsCurlGrep)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
