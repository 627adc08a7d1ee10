// The catalogue listing's extraction on hostile page text of 8 MiB (256 KiB with
// MARNEL_BENCH_SMALL=1): an unterminated skills array, a page made of array openings that never
// complete, and a whole valid array; the peer is one plain substring search over the same text.
// Target: under a second for each 8 MiB page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_util.hpp"
#include "commands/skills/catalogue.hpp"

namespace {

size_t page_size() { return bench_util::small() ? (256u << 10) : (8u << 20); }

const std::string kObj = R"({"source":"acme/agent-skills","skillId":"pdf-tools","name":"PDF Tools","installs":15300})";

std::string repeated(const std::string& head, const std::string& unit, const std::string& tail) {
    std::string s = head;
    while (s.size() < page_size()) s += unit;
    return s + tail;
}

const std::string& page(int kind) {
    static const std::string pages[] = {
        repeated("[" + kObj, "," + kObj, ""),   // never closed
        repeated("", "[{\"source\":\"", ""),    // openings only
        repeated("[" + kObj, "," + kObj, "]"),  // valid
    };
    return pages[kind];
}

void BM_ParseCatalogue(benchmark::State& state) {
    const std::string& text = page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = marnel::skills::parse_skills_catalogue(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCatalogue)->Arg(0)->Arg(1)->Arg(2)->ArgName("page")->Unit(benchmark::kMillisecond);

void BM_PeerSubstringScan(benchmark::State& state) {
    const std::string& text = page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t n = 0;
        for (size_t p = text.find("\"installs\":"); p != std::string::npos; p = text.find("\"installs\":", p + 1)) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PeerSubstringScan)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
