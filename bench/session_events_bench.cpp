// Consuming the session-event file: the take (rename away, read, lease check, recreate) against
// its peer, the plain read of the whole file followed by truncating it, each with the same split
// and record reading. MARNEL_BENCH_SMALL=1: a few events per round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.hpp"
#include "commands/hooks/session_events.hpp"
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

void BM_TakeSessionEvents(benchmark::State& state) {
    Home h;
    std::string s = batch(events_per_round());
    size_t got = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append(h.events(), s);
        state.ResumeTiming();
        auto r = se::read_session_events();
        got += r ? r->size() : 0;
    }
    state.counters["events"] = static_cast<double>(got);
}

void BM_ReadAndTruncatePeer(benchmark::State& state) {
    Home h;
    std::string s = batch(events_per_round());
    size_t got = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append(h.events(), s);
        state.ResumeTiming();
        auto text = marnel::read_text_file(h.events(), se::kEventFileLimit);
        for (auto chunk : se::split_event_values(*text, true).chunks)
            if (se::parse_session_event(chunk)) ++got;
        (void)!::truncate(h.events().c_str(), 0);
    }
    state.counters["events"] = static_cast<double>(got);
}

}  // namespace

BENCHMARK(BM_TakeSessionEvents);
BENCHMARK(BM_ReadAndTruncatePeer);
BENCHMARK_MAIN();
