// Cost of one call through the command road (dispatch, task, decode, body, answer) for small
// commands, next to calling the bodies directly; the ratio is the overhead of the road. Each
// road takes turns with the direct calls, leg by leg (the median of the per-pair ratios, with
// their spread). And one call as a user makes it: a process that starts, calls once and ends
// (marnel-invoke run_doctor) against a process that starts and ends doing nothing (true): the
// difference is our start-up and the call. MARNEL_BENCH_SMALL=1: short legs, two pairs.
#include <benchmark/benchmark.h>

#include <atomic>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "bench_util.hpp"
#include "commands/settings/config.hpp"
#include "invoke.hpp"

using namespace marnel;

namespace {

class CountingReply : public commands::Reply {
public:
    explicit CountingReply(std::atomic<int>* n) : n_(n) {}

protected:
    void on_resolve(std::string) override { n_->fetch_add(1, std::memory_order_release); }
    void on_reject(std::string) override { n_->fetch_add(1, std::memory_order_release); }

private:
    std::atomic<int>* n_;
};

const json::Value kArgs = json::Value::parse(R"({"url":"https://example.invalid/skills","repositoryType":"git"})");

int calls_per_leg() { return bench_util::small() ? 64 : 20000; }
int pairs() { return bench_util::small() ? 2 : 11; }

template <class Body>
double leg_ms(Body body) {
    double t = bench_util::now_ms();
    for (int i = 0; i < calls_per_leg(); ++i) body();
    return bench_util::now_ms() - t;
}

// The work the body does, called directly.
void body_direct() {
    auto d = settings::config::run_doctor();
    benchmark::DoNotOptimize(json::compact(rec::to_ordered(d)));
}

void BM_CommandRoadVsBody(benchmark::State& state) {
    auto app = app::make_app(nullptr, nullptr);
    std::atomic<int> answered{0};
    // The wrapper on the calling thread: decode the arguments, run the body, write the answer.
    auto inline_call = [&](const char* name) {
        const commands::CommandEntry* e = app::find_command(name);
        return [&, e] {
            commands::Call c;
            c.name = e->name;
            c.args = kArgs;
            c.reply = std::make_shared<CountingReply>(&answered);
            c.app = app;
            app::run_call(*e, c);
        };
    };
    // The whole road: invoke_dispatch on this thread, the task on a worker, until the answer;
    // calls issued in batches and all answers awaited, as a page firing many calls would.
    auto round_trips = [&] {
        const int batch = 64;
        double t = bench_util::now_ms();
        for (int done = 0; done < calls_per_leg(); done += batch) {
            int target = answered.load() + batch;
            for (int i = 0; i < batch; ++i) {
                commands::Call c;
                c.name = "add_repository";
                c.args = kArgs;
                c.reply = std::make_shared<CountingReply>(&answered);
                c.app = app;
                app::invoke_dispatch(std::move(c));
            }
            while (answered.load(std::memory_order_acquire) < target) {
            }
        }
        return bench_util::now_ms() - t;
    };
    auto direct = [] { return leg_ms(body_direct); };
    bench_util::Pairs no_args, with_args, road, process;
    for (auto _ : state) {
        no_args = bench_util::alternate(
            pairs(), [&] { return leg_ms(inline_call("run_doctor")); }, direct);
        with_args = bench_util::alternate(
            pairs(), [&] { return leg_ms(inline_call("add_repository")); }, direct);
        road = bench_util::alternate(pairs(), round_trips, direct);
        process = bench_util::alternate(
            pairs(), [] { return bench_invoke::invoke_once("run_doctor", "{}").ms; },
            [] { return bench_util::measure_child({"true"}).ms; });
        state.SetIterationTime(road.a_median() / 1000.0);
    }
    if (bench_invoke::an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    bench_util::put_pairs(state, "inline_vs_body", no_args, "command road");
    bench_util::put_pairs(state, "inline_with_args_vs_body", with_args, "command road");
    bench_util::put_pairs(state, "round_trip_vs_body", road, "command road");
    bench_util::put_pairs(state, "process_vs_true", process, "command road");
    state.counters["calls_per_leg"] = calls_per_leg();
}
BENCHMARK(BM_CommandRoadVsBody)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
