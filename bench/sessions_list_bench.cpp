// get_sessions over a generated home of 50 projects × 400 transcripts (20,000), for one project
// and for all, each paired with `rg` reading the first line of the same transcripts (medians of
// the pairs and of their ratio): in a warm process, and as a user's call is made (marnel-invoke: a
// process that starts, lists once and ends) beside the rg process. MARNEL_BENCH_SMALL=1 uses
// 3 × 10. Ours and rg take turns; each figure is the median of the per-pair ratios with their
// spread.
#include <benchmark/benchmark.h>

#include "commands/sessions/sessions.hpp"
#include "platform/process.hpp"
#include "session_corpus.hpp"
#include "support/json.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

int project_count() { return small() ? 3 : 50; }
int per_project() { return small() ? 10 : 400; }
int chosen_project() { return small() ? 1 : 17; }

// Most sessions have index entries; one in eight is titled from its first prompt.
fs::path listing_home() {
    fs::path home = kRoot / (small() ? "list-tiny" : "list");
    if (ready(home)) return home;
    fs::remove_all(home);
    Gen g(7);
    int n = 0;
    for (int p = 0; p < project_count(); ++p) {
        fs::path dir = home / ".claude" / "projects" / ("-home-me-project" + std::to_string(p));
        fs::create_directories(dir);
        std::string index =
            "{\"version\":1,\"originalPath\":\"/home/me/project" + std::to_string(p) + "\",\"entries\":[";
        for (int s = 0; s < per_project(); ++s, ++n) {
            std::string id = "l" + std::to_string(p) + "-" + std::to_string(s);
            fs::path f = dir / (id + ".jsonl");
            {
                Writer w(f);
                for (int k = 0; k < 4; ++k) w.put(g.line(id, k == 0 ? 0 : 1));
            }
            set_mtime(f, 1700000000 + ((n * 7919) % 100000));
            if (s % 8 == 0) continue;
            if (index.back() == '}') index += ",";
            index += "{\"sessionId\":\"" + id + "\",\"fullPath\":\"" + f.string() + "\",\"firstPrompt\":\"" +
                     g.words(150) + "\",\"summary\":\"" + g.words(40) +
                     "\",\"messageCount\":" + std::to_string(4 + s % 50) +
                     ",\"created\":\"2025-01-01T00:00:00.000Z\",\"modified\":\"2025-01-02T00:00:00.000Z\"," +
                     "\"gitBranch\":\"main\",\"projectPath\":\"/home/me/project" + std::to_string(p) +
                     "\",\"isSidechain\":false}";
        }
        Writer(dir / "sessions-index.json").put(index + "]}");
    }
    mark_ready(home);
    return home;
}

double list_ms(const std::optional<std::string>& project, size_t& rows) {
    double t = now_ms();
    auto r = sessions::get_sessions(project);
    double d = now_ms() - t;
    if (!r) std::fprintf(stderr, "get_sessions failed: %s\n", r.error().c_str());
    rows = r ? r->size() : 0;
    return d;
}

// The first line of every transcript below `dir`.
double rg_first_lines_ms(const fs::path& dir) {
    double t = now_ms();
    auto r = platform::run("rg", {"-m", "1", "-c", "-g", "*.jsonl", "sessionId", dir.string()});
    double d = now_ms() - t;
    if (!r) std::fprintf(stderr, "rg: %s\n", r.error().c_str());
    return d;
}

void run(benchmark::State& state, bool one) {
    fs::path home = listing_home();
    ::setenv("HOME", home.c_str(), 1);
    fs::path projects = home / ".claude" / "projects";
    std::optional<std::string> project;
    fs::path peer_dir = projects;
    if (one) {
        project = "/home/me/project" + std::to_string(chosen_project());
        peer_dir = projects / ("-home-me-project" + std::to_string(chosen_project()));
    }
    size_t rows = 0;
    list_ms(project, rows);  // warm the page cache
    rg_first_lines_ms(peer_dir);
    Pairs p, cold;
    double cold_peak = 0;
    const std::string args = project ? json::compact(json::Value{{"projectPath", *project}}) : "{}";
    for (auto _ : state) {
        p = alternate(
            small() ? 2 : 9, [&] { return list_ms(project, rows); }, [&] { return rg_first_lines_ms(peer_dir); });
        cold = alternate(
            small() ? 2 : 9,
            [&] {
                Measured r = invoke_once("get_sessions", args);
                cold_peak = std::max(cold_peak, r.peak_mb);
                return r.ms;
            },
            [&] {
                return measure_child({"rg", "-m", "1", "-c", "-g", "*.jsonl", "sessionId", peer_dir.string()}).ms;
            });
        state.SetIterationTime(p.a_median() / 1000.0);
    }
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    state.counters["transcripts"] = static_cast<double>(one ? per_project() : per_project() * project_count());
    state.counters["rows"] = static_cast<double>(rows);
    const std::string what = one ? "get_sessions one project" : "get_sessions all projects";
    put_pairs(state, "warm_vs_rg", p, what);
    put_pairs(state, "process_vs_rg", cold, what);
    state.counters["process_peak_MiB"] = cold_peak;
}

void BM_GetSessionsOneProject(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_GetSessionsOneProject)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetSessionsAllProjects(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_GetSessionsAllProjects)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
