// get_last_message on a generated 200 MB transcript whose last line is a 23 MB assistant reply
// (and, for comparison, one whose last line is a 23 MB tool result), against `tail -n 100` over
// the same file, the two taking turns (the median of the per-pair ratios, with their spread): the
// call in a warm process, and the call as a user's call is made (marnel-invoke: a process that
// starts, calls once and ends) beside the tail process; what one call touches (its page faults,
// minor and major, and the bytes it reads) warm and as a user's call (with its peak memory,
// beside tail's), and the resident memory it adds in a fresh process. The answer is checked
// against the reply the transcript was written with. MARNEL_BENCH_SMALL=1 uses a 400 kB
// transcript.
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

#include "commands/sessions/sessions.hpp"
#include "platform/process.hpp"
#include "session_corpus.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

// `assistant`: the huge last line is the reply itself; otherwise it is a tool result and the
// reply is the line before it. The reply the answer must give is kept beside the transcript,
// taken from the reply's line by the JSON library (its first text trimmed, cut to 100
// characters).
fs::path last_message_home(bool assistant) {
    std::string name = std::string(small() ? "last-tiny" : "last-23") + (assistant ? "-assistant" : "-tool");
    fs::path home = kRoot / name;
    if (ready(home)) return home;
    fs::remove_all(home);
    const size_t body = small() ? 300000 : 180u << 20, last = small() ? 100000 : 23000000;
    fs::path dir = home / ".claude" / "projects" / "-home-me-app";
    fs::create_directories(dir);
    Gen g(3);
    std::string reply_line;
    {
        Writer w(dir / "big.jsonl");
        size_t written = 0;
        for (int k = 0; written < body; ++k) {
            std::string l = g.line("big", k == 0 ? 0 : static_cast<int>(g.next() % 4));
            written += l.size();
            w.put(l);
        }
        reply_line = g.line("big", 1);
        w.put(reply_line);
        if (assistant) {
            reply_line =
                "{\"sessionId\":\"big\",\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"\\n\\n  " +
                g.words(last) + "\"}]}}\n";
            w.put(reply_line);
        } else {
            w.put(
                "{\"sessionId\":\"big\",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"content\":\"" +
                g.code(last) + "\"}]}}\n");
        }
    }
    const std::string text = json::Value::parse(reply_line)["message"]["content"][0]["text"].get<std::string>();
    Writer(home / "expected").put(truncate_with_ellipsis(utf::trim_white_space(text), 100));
    mark_ready(home);
    return home;
}

std::string expected_reply(const fs::path& home) {
    std::ifstream in(home / "expected", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double last_ms(std::optional<std::string>& answer) {
    double t = now_ms();
    auto r = sessions::get_last_message("big");
    double d = now_ms() - t;
    answer = r ? *r : std::nullopt;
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
    std::optional<std::string> answer;
    last_ms(answer);  // warm the page cache
    Pairs p, cold;
    const int pairs = small() ? 2 : 11;
    Touched warm;
    std::vector<Measured> ours_runs, tail_runs;
    for (auto _ : state) {
        p = alternate(
            pairs, [&] { return last_ms(answer); }, [&] { return tail_ms(file); });
        cold = alternate(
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
        last_ms(answer);
        warm = meter.since();
        state.SetIterationTime(p.a_median() / 1000.0);
    }
    // What one call adds to the peak resident memory of a process that has not made it before.
    double added = in_child([] {
        double before = peak_rss_mb();
        std::optional<std::string> a;
        last_ms(a);
        return peak_rss_mb() - before;
    });
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    if (answer != expected_reply(home)) {
        std::fprintf(stderr, "the answer %s is not the reply %s\n", answer ? answer->c_str() : "(none)",
                     expected_reply(home).c_str());
        state.SkipWithError("the answer is not the transcript's last reply");
    }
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
    const std::string what = assistant ? "last message, 23 MB reply last" : "last message, 23 MB tool result last";
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    put_pairs(state, "warm_vs_tail", p, what);
    put_pairs(state, "process_vs_tail", cold, what);
    state.counters["read_MiB"] = warm.read_mb;
    state.counters["minflt"] = warm.minor;
    state.counters["majflt"] = warm.major;
    state.counters["process_peak_MiB"] = most(ours_runs, &Measured::peak_mb);
    state.counters["process_minflt"] = med(ours_runs, &Measured::minor);
    state.counters["process_majflt"] = med(ours_runs, &Measured::major);
    state.counters["tail_peak_MiB"] = most(tail_runs, &Measured::peak_mb);
    state.counters["tail_minflt"] = med(tail_runs, &Measured::minor);
    state.counters["rss_added_MiB"] = added;
    std::fprintf(stderr, "%s: process peak %.1f MiB (tail %.1f MiB), %.1f MiB added to a fresh process\n", what.c_str(),
                 most(ours_runs, &Measured::peak_mb), most(tail_runs, &Measured::peak_mb), added);
}

void BM_GetLastMessageHugeAssistantLine(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_GetLastMessageHugeAssistantLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetLastMessageHugeToolResult(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_GetLastMessageHugeToolResult)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
