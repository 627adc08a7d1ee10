// Consuming the session-event file: the take (rename away, read, lease check, recreate) against
// its peer, the plain read of the whole file followed by truncating it, each with the same split
// and record reading, the two taking turns (the median of the per-pair ratios, with their
// spread); and as a user's call (marnel-invoke read_session_events, a process that starts, takes
// the events once and ends) against a process that reads the file and empties it (cat, then the
// shell's truncation). MARNEL_BENCH_SMALL=1: a few events per round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.hpp"
#include "commands/hooks/session_events.hpp"
#include "invoke.hpp"
#include "support/file_read.hpp"

namespace fs = std::filesystem;
namespace se = marnel::hooks::session_events;

namespace {

struct Home {
    fs::path root;
    Home() {
        char tmpl[] = "/tmp/marnel-bench-events-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        fs::create_directories(root / ".marnel");
    }
    ~Home() { fs::remove_all(root); }
    fs::path events() const { return root / ".marnel" / "session-event.json"; }
};

int events_per_round() { return bench_util::small() ? 5 : 200; }
int rounds_per_leg() { return bench_util::small() ? 3 : 50; }

std::string batch(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s +=
            R"({"hook_event_name":"Stop","session_id":"0b6f3c1e-1d2f-4a5b-9c8d-)" + std::to_string(100000 + i) +
            R"(","transcript_path":"/home/u/.claude/projects/-home-u-p/x.jsonl","cwd":"/home/u/p","stop_hook_active":false})"
            "\n";
    return s;
}

void append(const fs::path& p, const std::string& s) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    (void)!::write(fd, s.data(), s.size());
    ::close(fd);
}

// A leg: `rounds_per_leg()` rounds of events written (not timed) and consumed (timed).
template <class Take>
double leg(const Home& h, const std::string& s, size_t& got, Take take) {
    double total = 0;
    for (int r = 0; r < rounds_per_leg(); ++r) {
        append(h.events(), s);
        double t = bench_util::now_ms();
        got += take();
        total += bench_util::now_ms() - t;
    }
    return total;
}

void BM_TakeSessionEventsVsReadAndTruncate(benchmark::State& state) {
    Home h;
    const std::string s = batch(events_per_round());
    size_t ours_got = 0, peer_got = 0;
    auto take = [&]() -> size_t {
        auto r = se::read_session_events();
        return r ? r->size() : 0;
    };
    auto read_and_truncate = [&]() -> size_t {
        size_t n = 0;
        auto text = marnel::read_text_file(h.events(), se::kEventFileLimit);
        for (auto chunk : se::split_event_values(*text, true).chunks)
            if (se::parse_session_event(chunk)) ++n;
        (void)!::truncate(h.events().c_str(), 0);
        return n;
    };
    const std::string file = h.events().string();
    bench_util::Pairs warm, process;
    for (auto _ : state) {
        warm = bench_util::alternate(
            bench_util::small() ? 2 : 11, [&] { return leg(h, s, ours_got, take); },
            [&] { return leg(h, s, peer_got, read_and_truncate); });
        process = bench_util::alternate(
            bench_util::small() ? 2 : 11,
            [&] {
                append(h.events(), s);
                return bench_invoke::invoke_once("read_session_events", "{}").ms;
            },
            [&] {
                append(h.events(), s);
                return bench_util::measure_child({"sh", "-c", "cat \"$0\" && : >\"$0\"", file}).ms;
            });
        state.SetIterationTime(warm.a_median() / 1000.0);
    }
    if (bench_invoke::an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    if (ours_got != peer_got) state.SkipWithError("the take and its peer read different numbers of events");
    bench_util::put_pairs(state, "warm_vs_read_truncate", warm, "session events");
    bench_util::put_pairs(state, "process_vs_cat_truncate", process, "session events");
    state.counters["events"] = static_cast<double>(ours_got);
}
BENCHMARK(BM_TakeSessionEventsVsReadAndTruncate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
