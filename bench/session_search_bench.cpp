// search_sessions for a rare word over generated homes of about 0.3, 0.6 and 1.2 GiB, each paired
// with `rg -i -F -c` over the same tree in the same run (medians of the pairs and of their
// ratio): in a warm process, and as a user's call is made (marnel-invoke: a process that starts,
// searches once and ends) beside the rg process; and the peak resident memory of a fresh process
// searching the smallest and the largest. MARNEL_BENCH_SMALL=1 uses tiny trees.
#include <benchmark/benchmark.h>

#include "commands/sessions/sessions.hpp"
#include "platform/process.hpp"
#include "session_corpus.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

constexpr const char* kNeedle = "qzxv-rare-needle";

// A home of `projects` × `sessions` transcripts of about `bytes` each; `needles` sessions hold
// the rare word once.
fs::path search_home(const std::string& name, int projects, int sessions, size_t bytes, int needles) {
    fs::path home = kRoot / name;
    if (ready(home)) return home;
    fs::remove_all(home);
    Gen g(42);
    int n = 0;
    const int step = std::max(1, projects * sessions / std::max(1, needles));
    for (int p = 0; p < projects; ++p) {
        fs::path dir = home / ".claude" / "projects" / ("-home-me-project" + std::to_string(p));
        fs::create_directories(dir);
        for (int s = 0; s < sessions; ++s, ++n) {
            std::string id = "s" + std::to_string(p) + "-" + std::to_string(s);
            fs::path f = dir / (id + ".jsonl");
            {
                Writer w(f);
                size_t written = 0;
                bool plant = n % step == step / 2;
                for (int k = 0; written < bytes; ++k) {
                    bool here = plant && k == 3;
                    std::string l = g.line(id, k == 0 || here ? 0 : static_cast<int>(g.next() % 4),
                                           here ? std::string(" ") + kNeedle : std::string());
                    written += l.size();
                    w.put(l);
                }
            }
            set_mtime(f, 1700000000 + n);
        }
    }
    mark_ready(home);
    return home;
}

double search_ms(const fs::path& home, size_t& results) {
    ::setenv("HOME", home.c_str(), 1);
    results = 0;
    double t = now_ms();
    Status s =
        sessions::search_sessions(std::string(kNeedle), 20, [&](const sessions::SessionSearchResult&) { ++results; });
    if (!s) std::fprintf(stderr, "search failed: %s\n", s.error().c_str());
    return now_ms() - t;
}

double rg_ms(const fs::path& home) {
    double t = now_ms();
    auto r = platform::run("rg", {"-i", "-F", "-c", kNeedle, (home / ".claude" / "projects").string()});
    double d = now_ms() - t;
    if (!r) std::fprintf(stderr, "rg: %s\n", r.error().c_str());
    return d;
}

double search_peak_rss_mb(const fs::path& home) {
    return in_child([&] {
        size_t results = 0;
        search_ms(home, results);
        return peak_rss_mb();
    });
}

struct Tree {
    const char* name;
    int projects, sessions;
};
// 520 KiB transcripts: 600, 1200 and 2400 of them.
constexpr Tree kTrees[] = {{"search-0.3", 20, 30}, {"search-0.6", 40, 30}, {"search-1.2", 40, 60}};
constexpr Tree kTinyTrees[] = {{"search-tiny-a", 2, 3}, {"search-tiny-b", 3, 4}, {"search-tiny-c", 4, 4}};

fs::path tree_home(int i) {
    const Tree& t = small() ? kTinyTrees[i] : kTrees[i];
    return search_home(t.name, t.projects, t.sessions, small() ? 20000 : 520 * 1024, 3);
}

void BM_SearchRareQuery(benchmark::State& state) {
    fs::path home = tree_home(static_cast<int>(state.range(0)));
    size_t results = 0;
    rg_ms(home);  // warm the page cache
    search_ms(home, results);
    Paired p, cold;
    const std::string args = std::string(R"({"query":")") + kNeedle + R"(","limit":20,"onResult":"__CHANNEL__:1"})";
    const std::string projects = (home / ".claude" / "projects").string();
    ::setenv("HOME", home.c_str(), 1);
    for (auto _ : state) {
        p = paired(
            small() ? 2 : 7, [&] { return search_ms(home, results); }, [&] { return rg_ms(home); });
        cold = paired(
            small() ? 2 : 7, [&] { return invoke_once("search_sessions", args).ms; },
            [&] {
                return measure_child({"rg", "-i", "-F", "-c", kNeedle, projects}).ms;
            });
        state.SetIterationTime(p.ours_ms / 1000.0);
    }
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    state.counters["tree_MiB"] = static_cast<double>(tree_bytes(home)) / (1 << 20);
    state.counters["ours_ms"] = p.ours_ms;
    state.counters["rg_ms"] = p.peer_ms;
    state.counters["ratio_vs_rg"] = p.ratio;
    state.counters["cold_ms"] = cold.ours_ms;
    state.counters["cold_rg_ms"] = cold.peer_ms;
    state.counters["cold_ratio_vs_rg"] = cold.ratio;
    state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_SearchRareQuery)->DenseRange(0, 2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Equal peaks for the smallest and the largest tree mean memory does not grow with the
// transcripts.
void BM_SearchPeakMemory(benchmark::State& state) {
    double little = 0, large = 0;
    for (auto _ : state) {
        little = search_peak_rss_mb(tree_home(0));
        large = search_peak_rss_mb(tree_home(2));
    }
    state.counters["rss_small_MiB"] = little;
    state.counters["rss_large_MiB"] = large;
}
BENCHMARK(BM_SearchPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
