// get_last_message on a generated 200 MB transcript whose last line is a 20 MB assistant reply
// (and, for comparison, one whose last line is a 20 MB tool result), paired with `tail -n 100`
// over the same file (medians of the pairs and of their ratio): the call in a warm process, and
// the call as a user's call is made (marnel-invoke: a process that starts, calls once and ends)
// paired with the tail process; what one call touches (its page faults, minor and major, and the
// bytes it reads) warm and as a user's call (with its peak memory, beside tail's), and the
// resident memory it adds in a fresh process. MARNEL_BENCH_SMALL=1 uses a 400 kB transcript.
#include <benchmark/benchmark.h>

#include <vector>

#include "commands/sessions/sessions.hpp"
#include "platform/process.hpp"
#include "session_corpus.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

// `assistant`: the huge last line is the reply itself; otherwise it is a tool result and the
// reply is the line before it.
fs::path last_message_home(bool assistant) {
    std::string name = std::string(small() ? "last-tiny" : "last") + (assistant ? "-assistant" : "-tool");
    fs::path home = kRoot / name;
    if (ready(home)) return home;
    fs::remove_all(home);
    const size_t body = small() ? 300000 : 180u << 20, last = small() ? 100000 : 20u << 20;
    fs::path dir = home / ".claude" / "projects" / "-home-me-app";
    fs::create_directories(dir);
    Gen g(3);
    {
        Writer w(dir / "big.jsonl");
        size_t written = 0;
        for (int k = 0; written < body; ++k) {
            std::string l = g.line("big", k == 0 ? 0 : static_cast<int>(g.next() % 4));
            written += l.size();
            w.put(l);
        }
        w.put(g.line("big", 1));
        if (assistant)
            w.put(
                "{\"sessionId\":\"big\",\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"\\n\\n  " +
                g.words(last) + "\"}]}}\n");
        else
            w.put(
                "{\"sessionId\":\"big\",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"content\":\"" +
                g.code(last) + "\"}]}}\n");
    }
    mark_ready(home);
    return home;
}

double last_ms(bool& found) {
    double t = now_ms();
    auto r = sessions::get_last_message("big");
    double d = now_ms() - t;
    found = r && r->has_value();
    return d;
}

double tail_ms(const fs::path& file) {
    double t = now_ms();
    auto r = platform::run("tail", {"-n", "100", file.string()});
    double d = now_ms() - t;
    if (!r) std::fprintf(stderr, "tail: %s\n", r.error().c_str());
    return d;
}

void run(benchmark::State& state, bool assistant) {
    fs::path home = last_message_home(assistant);
    ::setenv("HOME", home.c_str(), 1);
    fs::path file = home / ".claude/projects/-home-me-app/big.jsonl";
    bool found = false;
    last_ms(found);  // warm the page cache
    Paired p, cold;
    const int pairs = small() ? 2 : 9;
    Touched warm;
    std::vector<Measured> ours_runs, tail_runs;
    for (auto _ : state) {
        p = paired(
            pairs, [&] { return last_ms(found); }, [&] { return tail_ms(file); });
        cold = paired(
            pairs,
            [&] {
                ours_runs.push_back(invoke_once("get_last_message", R"({"sessionId":"big"})"));
                return ours_runs.back().ms;
            },
            [&] {
                tail_runs.push_back(measure_child({"tail", "-n", "100", file.string()}));
                return tail_runs.back().ms;
            });
        TouchMeter meter;
        last_ms(found);
        warm = meter.since();
        state.SetIterationTime(p.ours_ms / 1000.0);
    }
    // What one call adds to the peak resident memory of a process that has not made it before.
    double added = in_child([] {
        double before = peak_rss_mb();
        bool f = false;
        last_ms(f);
        return peak_rss_mb() - before;
    });
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    auto med = [](const std::vector<Measured>& runs, double Measured::*field) {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(r.*field);
        return median(v);
    };
    auto most = [](const std::vector<Measured>& runs, double Measured::*field) {
        double m = 0;
        for (const auto& r : runs) m = std::max(m, r.*field);
        return m;
    };
    state.counters["found"] = found ? 1 : 0;
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["ours_ms"] = p.ours_ms;
    state.counters["tail_ms"] = p.peer_ms;
    state.counters["ratio_vs_tail"] = p.ratio;
    state.counters["read_MiB"] = warm.read_mb;
    state.counters["minflt"] = warm.minor;
    state.counters["majflt"] = warm.major;
    state.counters["cold_ms"] = cold.ours_ms;
    state.counters["cold_tail_ms"] = cold.peer_ms;
    state.counters["cold_ratio_vs_tail"] = cold.ratio;
    state.counters["cold_peak_MiB"] = most(ours_runs, &Measured::peak_mb);
    state.counters["cold_minflt"] = med(ours_runs, &Measured::minor);
    state.counters["cold_majflt"] = med(ours_runs, &Measured::major);
    state.counters["cold_tail_peak_MiB"] = most(tail_runs, &Measured::peak_mb);
    state.counters["cold_tail_minflt"] = med(tail_runs, &Measured::minor);
    state.counters["rss_added_MiB"] = added;
}

void BM_GetLastMessageHugeAssistantLine(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_GetLastMessageHugeAssistantLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetLastMessageHugeToolResult(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_GetLastMessageHugeToolResult)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
