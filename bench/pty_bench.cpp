// Terminal output throughput: a child writing a large amount of text through PtyManager into an
// event sink that counts the bytes, against reading the same child's pseudo terminal directly,
// the two in turn (bench_util::alternate); and the memory held while a runaway producer (`yes`)
// writes for a while.
// MARNEL_BENCH_SMALL=1: small amounts and a short run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "commands/base/call.hpp"
#include "platform/pty.hpp"
#include "pty/pty_manager.hpp"

using namespace marnel;
using Clock = std::chrono::steady_clock;

namespace {

using bench_util::small;
size_t total_bytes() { return small() ? (8u << 20) : (200u << 20); }

platform::PtyCommand writer_of(size_t n) {
    platform::PtyCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x"};
    return c;
}

// The page: counts the bytes of every output event (taken as bytes, as the page's carriers take
// them) and waits for the first exit report, which comes after all output.
class CountingSink : public commands::PageLink {
public:
    void emit_bytes(std::string_view, std::string_view bytes) override { bytes_ += bytes.size(); }
    void emit(std::string_view event, const std::string&) override {
        if (event.substr(0, 9) != "pty-exit-") return;
        std::lock_guard<std::mutex> g(m_);
        exited_ = true;
        cv_.notify_all();
    }
    std::shared_ptr<commands::Channel> channel(uint64_t) override { return nullptr; }
    void wait_exit() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return exited_; });
    }
    size_t bytes() const { return bytes_.load(); }

private:
    std::atomic<size_t> bytes_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool exited_ = false;
};

// Reads the child's terminal directly, 4096 bytes a read, until the child's side is closed.
size_t raw_read(size_t n) {
    auto pty = platform::open_pty(24, 80);
    if (!pty) return 0;
    auto pid = platform::start_on_pty(*pty, writer_of(n));
    if (!pid) return 0;
    pty->slave = platform::Fd();  // the master then reports the end when the child is done
    char buf[4096];
    size_t got = 0;
    for (;;) {
        ssize_t r = ::read(pty->master.get(), buf, sizeof buf);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EAGAIN) {
            pollfd p{pty->master.get(), POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    platform::reap_child(pid->pid);
    return got;
}

size_t manager_read(size_t n, int run) {
    pty::PtyManager mgr;
    auto sink = std::make_shared<CountingSink>();
    std::string id = "bench-" + std::to_string(run);
    if (!mgr.start(sink, id, 80, 24, writer_of(n), "/")) return 0;
    sink->wait_exit();
    size_t got = sink->bytes();
    (void)mgr.kill(id);
    return got;
}

double mb_per_s(size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(d).count();
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The two in turn, PtyManager then the bare read, pair by pair: ours / raw is the time ratio of
// each pair (1 is as fast as reading the terminal directly, more is slower), and the figure is
// their median with its spread.
void BM_OutputThroughputVsRawPty(benchmark::State& state) {
    const size_t n = total_bytes();
    const int pairs = small() ? 1 : 7;
    bool lost = false;
    int run = 0;
    bench_util::Pairs p;
    for (auto _ : state) {
        p = bench_util::alternate(
            pairs,
            [&] {
                auto t0 = Clock::now();
                if (manager_read(n, run++) != n) lost = true;
                return ms_since(t0);
            },
            [&] {
                auto t0 = Clock::now();
                if (raw_read(n) != n) lost = true;
                return ms_since(t0);
            });
        state.SetIterationTime(p.a_median() / 1000.0);
    }
    if (lost) state.SkipWithError("bytes lost");
    const double mb = static_cast<double>(n) / (1 << 20);
    state.counters["manager_MBps"] = mb / (p.a_median() / 1000.0);
    state.counters["raw_MBps"] = mb / (p.b_median() / 1000.0);
    bench_util::put_pairs(state, "manager_vs_raw", p, std::to_string(n >> 20) + " MiB through the terminal, ms");
}
BENCHMARK(BM_OutputThroughputVsRawPty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

size_t rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    return 0;
}

// `yes` never stops: the memory this process holds must not grow with what it has passed on.
void BM_YesPeakRss(benchmark::State& state) {
    const auto run_for = small() ? std::chrono::milliseconds(500) : std::chrono::milliseconds(30000);
    for (auto _ : state) {
        pty::PtyManager mgr;
        auto sink = std::make_shared<CountingSink>();
        platform::PtyCommand yes;
        yes.program = "yes";
        size_t before = rss_kib(), peak = before;
        auto t0 = Clock::now();
        if (!mgr.start(sink, "yes", 80, 24, yes, "/")) {
            state.SkipWithError("could not start yes");
            return;
        }
        while (Clock::now() - t0 < run_for) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            peak = std::max(peak, rss_kib());
        }
        size_t bytes = sink->bytes();
        auto elapsed = Clock::now() - t0;
        (void)mgr.kill("yes");
        state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
        state.counters["rss_growth_MiB"] = static_cast<double>(peak - before) / 1024;
        state.counters["passed_on_MiB"] = static_cast<double>(bytes) / (1 << 20);
        state.counters["MBps"] = mb_per_s(bytes, elapsed);
    }
}
BENCHMARK(BM_YesPeakRss)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
