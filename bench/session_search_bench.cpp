// search_sessions for a rare word over generated homes of about 0.35, 0.7 and 1.4 GB in two
// shapes (transcripts of long assistant lines with tool calls, and transcripts of mostly short
// lines), against `rg -i -F -c` over the same tree in the same run, the two taking turns: the
// call in a warm process, and as a user's call is made (marnel-invoke: a process that starts,
// searches once and ends). Each prints the median of the per-pair ratios with their spread, and
// the peak resident memory of the user's call, which should not grow with the tree. The sessions
// the search reports are checked against the files rg names. MARNEL_BENCH_SMALL=1 uses tiny
// trees; MARNEL_BENCH_LOAD=N runs N spinners beside it.
#include <benchmark/benchmark.h>

#include <set>

#include "commands/sessions/sessions.hpp"
#include "platform/process.hpp"
#include "session_corpus.hpp"
#include "support/text.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

constexpr const char* kNeedle = "qzxv-rare-needle";
constexpr int kNeedles = 5;  // sessions that hold the word, fewer than the call's limit

enum class Shape { Tools, Chat };
const char* shape_name(Shape s) { return s == Shape::Tools ? "tools" : "chat"; }

constexpr size_t kTranscriptBytes = 512 * 1024;
constexpr double kSizes[] = {0.35e9, 0.7e9, 1.4e9};

// A home of transcripts of about kTranscriptBytes each (small: 20 kB), about `bytes` in all,
// 33 to a project folder; kNeedles of them hold the rare word once, in a user prompt.
fs::path search_home(Shape shape, int size) {
    const size_t each = small() ? 20000 : kTranscriptBytes;
    const int files = small() ? 6 + 4 * size : static_cast<int>(kSizes[size] / static_cast<double>(each) + 0.5);
    const std::string name = std::string("search-") + shape_name(shape) + "-" +
                             (small() ? "tiny-" + std::to_string(size) : std::to_string(files));
    fs::path home = kRoot / name;
    if (ready(home)) return home;
    fs::remove_all(home);
    Gen g(42 + size);
    const int step = std::max(1, files / kNeedles);
    for (int n = 0; n < files; ++n) {
        fs::path dir = home / ".claude" / "projects" / ("-home-me-project" + std::to_string(n / 33));
        fs::create_directories(dir);
        std::string id = "s" + std::to_string(n);
        fs::path f = dir / (id + ".jsonl");
        {
            Writer w(f);
            size_t written = 0;
            const bool plant = n % step == step / 2 && n / step < kNeedles;
            for (int k = 0; written < each; ++k) {
                const bool here = plant && k == 1;
                const std::string extra = here ? std::string(" ") + kNeedle : std::string();
                int kind = k == 0 || here ? 0 : static_cast<int>(g.next() % 4);
                std::string l;
                if (shape == Shape::Tools) {
                    l = g.line(id, kind, extra);
                } else {
                    // Nine lines in ten are a prompt or a reply.
                    if (!here && k > 0) kind = g.next() % 10 == 0 ? 2 + static_cast<int>(g.next() % 2) : kind % 2;
                    l = g.chat_line(id, kind, extra);
                }
                written += l.size();
                w.put(l);
            }
        }
        set_mtime(f, 1700000000 + n);
    }
    mark_ready(home);
    return home;
}

double search_ms(const fs::path& home, std::set<std::string>* ids = nullptr) {
    ::setenv("HOME", home.c_str(), 1);
    double t = now_ms();
    Status s = sessions::search_sessions(std::string(kNeedle), 20, [&](const sessions::SessionSearchResult& r) {
        if (ids != nullptr) ids->insert(r.id);
    });
    double d = now_ms() - t;
    if (!s) std::fprintf(stderr, "search failed: %s\n", s.error().c_str());
    return d;
}

std::vector<std::string> rg_args(const fs::path& home, bool list) {
    return {"rg", "-i", "-F", list ? "-l" : "-c", kNeedle, (home / ".claude" / "projects").string()};
}

// The sessions whose transcripts rg names.
std::set<std::string> rg_sessions(const fs::path& home) {
    std::vector<std::string> a = rg_args(home, true);
    auto r = platform::run(a[0], std::vector<std::string>(a.begin() + 1, a.end()));
    std::set<std::string> ids;
    if (!r) return ids;
    for (std::string_view line : split_lines(r->out))
        if (!line.empty()) ids.insert(fs::path(std::string(line)).stem().string());
    return ids;
}

void BM_SearchRareWord(benchmark::State& state) {
    const Shape shape = static_cast<Shape>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    fs::path home = search_home(shape, size);
    char size_text[32];
    std::snprintf(size_text, sizeof size_text, "%.2f GB", static_cast<double>(tree_bytes(home)) / 1e9);
    const std::string label = std::string(shape_name(shape)) + " " + size_text;
    state.SetLabel(label);
    const std::string args = std::string(R"({"query":")") + kNeedle + R"(","limit":20,"onResult":"__CHANNEL__:1"})";
    const std::vector<std::string> rg = rg_args(home, false);
    auto peer = [&] { return measure_child(rg).ms; };
    peer();  // the page cache
    std::set<std::string> ours_ids;
    search_ms(home, &ours_ids);
    const std::set<std::string> rg_ids = rg_sessions(home);
    const int pairs = small() ? 2 : 11;
    Pairs warm, cold;
    double peak = 0;
    for (auto _ : state) {
        warm = alternate(
            pairs, [&] { return search_ms(home); }, peer);
        cold = alternate(
            pairs,
            [&] {
                Measured m = invoke_once("search_sessions", args);
                peak = std::max(peak, m.peak_mb);
                return m.ms;
            },
            peer);
        state.SetIterationTime(warm.a_median() / 1000.0);
    }
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    if (ours_ids != rg_ids || rg_ids.size() != static_cast<size_t>(kNeedles)) {
        std::fprintf(stderr, "%s: the search reported %zu sessions, rg named %zu files, not the same\n", label.c_str(),
                     ours_ids.size(), rg_ids.size());
        state.SkipWithError("the search's sessions are not rg's files");
    }
    state.counters["tree_MB"] = static_cast<double>(tree_bytes(home)) / 1e6;
    put_pairs(state, "warm_vs_rg", warm, "search " + label);
    put_pairs(state, "process_vs_rg", cold, "search " + label);
    state.counters["process_peak_MiB"] = peak;
    state.counters["sessions"] = static_cast<double>(ours_ids.size());
    state.counters["load_spinners"] = static_cast<double>(kLoad.spinners());
}
BENCHMARK(BM_SearchRareWord)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"shape", "size"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
