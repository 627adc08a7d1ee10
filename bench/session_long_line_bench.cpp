// The session store over transcripts holding one line of 400 MB: a tool result before the first
// prompt (listing, search for a word only in it and for one after it, listing-mode search), an
// assistant reply as the last line (last message, search for a word at its end), a first user
// prompt of that size (listing and search, whose answers carry the prompt whole) and a tool result
// as the last line after the line naming the model (get_model). Each is timed in a warm process
// and as a user's call is made (marnel-invoke: a process that starts, calls once and ends, with
// its peak resident memory, also as a multiple of the answer's size), paired with `rg -F -c`
// reading the same file once, the two taking turns (the median of the per-pair ratios, with their
// spread). A listing is also made
// through the page bridge, as the window's page makes it (marnel-test-host: its peak beside the
// command-line tool's, as a multiple of the answer's size too).
// MARNEL_BENCH_SMALL=1 uses a 3 MiB line; MARNEL_BENCH_LINE_MB sets the size of the long line
// (2048 for the 2 GB first prompt).
#include <benchmark/benchmark.h>

#include "bridge_peak.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/settings/config.hpp"
#include "session_corpus.hpp"

using namespace marnel;
using namespace bench_corpus;

namespace {

size_t line_bytes() {
    if (small()) return 3u << 20;
    const char* mb = std::getenv("MARNEL_BENCH_LINE_MB");
    return (mb != nullptr && *mb != '\0' ? std::stoull(mb) : 400u) << 20;
}

enum class Home { Tool, Reply, Prompt, Model };

// Tool: the long line is a tool result before the first prompt. Reply: it is the last line, an
// assistant reply ending in "qzxv-end". Prompt: it is the first user prompt, ending in
// "qzxv-prompt", with escapes and characters of every width. Model: it is a tool result that
// mentions models, as the last line after an assistant line naming "claude-sonnet-4-5".
fs::path long_line_home(Home kind) {
    static const char* const kNames[] = {"tool", "reply", "prompt", "model"};
    fs::path home = kRoot / ((small() ? "long-tiny-" : "long-" + std::to_string(line_bytes() >> 20) + "-") +
                             kNames[static_cast<int>(kind)]);
    if (ready(home)) return home;
    fs::remove_all(home);
    fs::path dir = home / ".claude" / "projects" / "-home-me-app";
    fs::create_directories(dir);
    Gen g(5);
    const std::string block = kind == Home::Tool    ? g.code(1 << 20)
                              : kind == Home::Model ? g.code(1 << 16) + " the model answered "
                                                    : g.words(1 << 20);
    {
        Writer w(dir / "big.jsonl");
        auto put_long = [&](const std::string& head, const std::string& tail) {
            w.put(head);
            for (size_t n = 0; n < line_bytes(); n += block.size()) w.put(block);
            w.put(tail);
        };
        const std::string tool_head =
            R"({"sessionId":"big","type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")";
        switch (kind) {
            case Home::Reply:
                w.put(g.line("big", 0));
                put_long(
                    R"({"sessionId":"big","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")",
                    " qzxv-end\"}]}}\n");
                break;
            case Home::Tool:
                put_long(tool_head, "\"}]}}\n");
                w.put(g.line("big", 0, " qzxv-prompt"));
                w.put(g.line("big", 1));
                break;
            case Home::Prompt:
                put_long(R"({"sessionId":"big","type":"user","message":{"role":"user","content":")",
                         " qzxv-prompt\"}}\n");
                w.put(g.line("big", 1));
                break;
            case Home::Model:
                w.put(g.line("big", 0));
                w.put(
                    R"({"sessionId":"big","type":"assistant","message":{"model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"text","text":"reading"}]}})"
                    "\n");
                put_long(tool_head, "\"}]}}\n");
                break;
        }
    }
    mark_ready(home);
    return home;
}

struct Case {
    const char* name;
    Home home;
    const char* command;
    const char* args;       // for marnel-invoke
    const char* peer_word;  // what rg looks for
};
const Case kCases[] = {
    {"list", Home::Tool, "get_sessions", "{}", "qzxv-prompt"},
    {"search_word_in_line", Home::Tool, "search_sessions", R"({"query":"PASS","onResult":"__CHANNEL__:1"})", "PASS"},
    {"search_word_after_line", Home::Tool, "search_sessions", R"({"query":"qzxv-prompt","onResult":"__CHANNEL__:1"})",
     "qzxv-prompt"},
    {"search_listing", Home::Tool, "search_sessions", R"({"query":null,"onResult":"__CHANNEL__:1"})", "qzxv-prompt"},
    {"last_message", Home::Reply, "get_last_message", R"({"sessionId":"big"})", "qzxv-end"},
    {"search_word_at_line_end", Home::Reply, "search_sessions", R"({"query":"QZXV-END","onResult":"__CHANNEL__:1"})",
     "qzxv-end"},
    {"first_prompt_list", Home::Prompt, "get_sessions", "{}", "qzxv-prompt"},
    {"first_prompt_search", Home::Prompt, "search_sessions", R"({"query":"qzxv-prompt","onResult":"__CHANNEL__:1"})",
     "qzxv-prompt"},
    {"first_prompt_search_listing", Home::Prompt, "search_sessions", R"({"query":null,"onResult":"__CHANNEL__:1"})",
     "qzxv-prompt"},
    {"model_long_last_line", Home::Model, "get_model", "{}", "claude-sonnet"},
};

// Times one call in this process; `answer_bytes` gets the size of the text the call's answer
// carries that grows with the line (the first prompt), 0 for the others.
double call_ms(const Case& c, size_t& answer_bytes) {
    answer_bytes = 0;
    double t = now_ms();
    std::string cmd = c.command;
    if (cmd == "get_sessions") {
        auto r = sessions::get_sessions(std::nullopt);
        if (!r || r->size() != 1) std::fprintf(stderr, "%s: no row\n", c.name);
        else answer_bytes = (*r)[0].firstPrompt.value_or("").size();
    } else if (cmd == "get_last_message") {
        auto r = sessions::get_last_message("big");
        if (!r || !*r) std::fprintf(stderr, "%s: no reply\n", c.name);
    } else if (cmd == "get_model") {
        auto r = settings::config::get_model();
        if (!r || *r != "sonnet") std::fprintf(stderr, "%s: not the model of the transcript\n", c.name);
    } else {
        std::string args = c.args;
        std::optional<std::string> q;
        if (args.find("null") == std::string::npos) {
            size_t b = args.find(':') + 2;
            q = args.substr(b, args.find('"', b) - b);
        }
        size_t results = 0;
        Status s = sessions::search_sessions(q, 20, [&](const sessions::SessionSearchResult& r) {
            ++results;
            answer_bytes += r.firstPrompt.value_or("").size();
        });
        if (!s) std::fprintf(stderr, "%s: %s\n", c.name, s.error().c_str());
        else if (results != 1) std::fprintf(stderr, "%s: %zu results\n", c.name, results);
    }
    return now_ms() - t;
}

void BM_LongLine(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    fs::path home = long_line_home(c.home);
    ::setenv("HOME", home.c_str(), 1);
    const std::string file = (home / ".claude/projects/-home-me-app/big.jsonl").string();
    auto peer = [&] { return measure_child({"rg", "-F", "-c", c.peer_word, file}).ms; };
    peer();  // the page cache
    const int pairs = small() ? 2 : 5;
    Pairs warm, cold;
    double peak = 0;
    size_t answer_bytes = 0;
    for (auto _ : state) {
        warm = alternate(
            pairs, [&] { return call_ms(c, answer_bytes); }, peer);
        cold = alternate(
            pairs,
            [&] {
                Measured r = invoke_once(c.command, c.args);
                peak = std::max(peak, r.peak_mb);
                return r.ms;
            },
            peer);
        state.SetIterationTime(warm.a_median() / 1000.0);
    }
    double bridge_peak = 0;
    if (std::string_view(c.command) == "get_sessions") {
        for (int i = 0; i < pairs; ++i) {
            bench_bridge::Peak b = bench_bridge::bridge_peak(c.command, c.args);
            if (!b.ok) {
                std::fprintf(stderr, "%s through the page bridge: %s\n", c.name, b.answer_start.c_str());
                state.SkipWithError("a call through the page bridge failed");
                return;
            }
            bridge_peak = std::max(bridge_peak, b.peak_mb);
        }
        state.counters["bridge_peak_MiB"] = bridge_peak;
    }
    if (an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    state.counters["line_MiB"] = static_cast<double>(line_bytes()) / (1 << 20);
    put_pairs(state, "warm_vs_rg", warm, c.name);
    put_pairs(state, "process_vs_rg", cold, c.name);
    state.counters["process_peak_MiB"] = peak;
    if (answer_bytes > 0) {
        const double answer_mib = static_cast<double>(answer_bytes) / (1 << 20);
        state.counters["prompt_MiB"] = answer_mib;
        state.counters["process_peak_per_prompt"] = peak / answer_mib;
        if (bridge_peak > 0) state.counters["bridge_peak_per_prompt"] = bridge_peak / answer_mib;
    }
}
BENCHMARK(BM_LongLine)->DenseRange(0, 9)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
