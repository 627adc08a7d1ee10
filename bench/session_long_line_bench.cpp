// The session store over transcripts holding one line of 400 MB: a tool result before the first
// prompt (listing, search for a word only in it and for one after it, listing-mode search) and an
// assistant reply as the last line (last message, search for a word at its end). Each is timed in
// a warm process and as a user's call is made (marnel-invoke: a process that starts, calls once
// and ends, with its peak resident memory), paired with `rg -F -c` reading the same file once
// (medians of the pairs and of their ratio). MARNEL_BENCH_SMALL=1 uses a 3 MiB line.
#include <benchmark/benchmark.h>

#include "commands/sessions.hpp"
#include "session_corpus.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

size_t line_bytes() { return small() ? 3u << 20 : 400u << 20; }

// `reply`: the long line is the last one, an assistant reply ending in "qzxv-end"; otherwise it is
// a tool result before the first prompt.
fs::path long_line_home(bool reply) {
    fs::path home = kRoot / (std::string(small() ? "long-tiny" : "long") + (reply ? "-reply" : "-tool"));
    if (ready(home)) return home;
    fs::remove_all(home);
    fs::path dir = home / ".claude" / "projects" / "-home-me-app";
    fs::create_directories(dir);
    Gen g(5);
    const std::string block = reply ? g.words(1 << 20) : g.code(1 << 20);
    {
        Writer w(dir / "big.jsonl");
        auto put_long = [&](const std::string& head, const std::string& tail) {
            w.put(head);
            for (size_t n = 0; n < line_bytes(); n += block.size()) w.put(block);
            w.put(tail);
        };
        if (reply) {
            w.put(g.line("big", 0));
            put_long(R"({"sessionId":"big","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")",
                     " qzxv-end\"}]}}\n");
        } else {
            put_long(R"({"sessionId":"big","type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")",
                     "\"}]}}\n");
            w.put(g.line("big", 0, " qzxv-prompt"));
            w.put(g.line("big", 1));
        }
    }
    mark_ready(home);
    return home;
}

struct Case {
    const char* name;
    bool reply;             // which home
    const char* command;
    const char* args;       // for marnel-invoke
    const char* peer_word;  // what rg looks for
};
const Case kCases[] = {
    {"list", false, "get_sessions", "{}", "qzxv-prompt"},
    {"search_word_in_line", false, "search_sessions", R"({"query":"PASS","onResult":"__CHANNEL__:1"})", "PASS"},
    {"search_word_after_line", false, "search_sessions", R"({"query":"qzxv-prompt","onResult":"__CHANNEL__:1"})", "qzxv-prompt"},
    {"search_listing", false, "search_sessions", R"({"query":null,"onResult":"__CHANNEL__:1"})", "qzxv-prompt"},
    {"last_message", true, "get_last_message", R"({"sessionId":"big"})", "qzxv-end"},
    {"search_word_at_line_end", true, "search_sessions", R"({"query":"QZXV-END","onResult":"__CHANNEL__:1"})", "qzxv-end"},
};

double call_ms(const Case& c) {
    double t = now_ms();
    std::string cmd = c.command;
    if (cmd == "get_sessions") {
        auto r = sessions::get_sessions(std::nullopt);
        if (!r || r->size() != 1) std::fprintf(stderr, "%s: no row\n", c.name);
    } else if (cmd == "get_last_message") {
        auto r = sessions::get_last_message("big");
        if (!r || !*r) std::fprintf(stderr, "%s: no reply\n", c.name);
    } else {
        std::string args = c.args;
        std::optional<std::string> q;
        if (args.find("null") == std::string::npos) {
            size_t b = args.find(':') + 2;
            q = args.substr(b, args.find('"', b) - b);
        }
        Status s = sessions::search_sessions(q, 20, [](const sessions::SessionSearchResult&) {});
        if (!s) std::fprintf(stderr, "%s: %s\n", c.name, s.error().c_str());
    }
    return now_ms() - t;
}

void BM_LongLine(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    fs::path home = long_line_home(c.reply);
    ::setenv("HOME", home.c_str(), 1);
    const std::string file = (home / ".claude/projects/-home-me-app/big.jsonl").string();
    auto peer = [&] { return measure_child({"rg", "-F", "-c", c.peer_word, file}).ms; };
    peer();  // the page cache
    const int pairs = small() ? 2 : 5;
    Paired warm, cold;
    double peak = 0;
    for (auto _ : state) {
        warm = paired(pairs, [&] { return call_ms(c); }, peer);
        cold = paired(
            pairs,
            [&] {
                Measured r = invoke_once(c.command, c.args);
                peak = std::max(peak, r.peak_mb);
                return r.ms;
            },
            peer);
        state.SetIterationTime(warm.ours_ms / 1000.0);
    }
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    state.counters["line_MiB"] = static_cast<double>(line_bytes()) / (1 << 20);
    state.counters["ours_ms"] = warm.ours_ms;
    state.counters["rg_ms"] = warm.peer_ms;
    state.counters["ratio_vs_rg"] = warm.ratio;
    state.counters["cold_ms"] = cold.ours_ms;
    state.counters["cold_ratio_vs_rg"] = cold.ratio;
    state.counters["cold_peak_MiB"] = peak;
}
BENCHMARK(BM_LongLine)->DenseRange(0, 5)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
