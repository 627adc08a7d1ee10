// Cost of one call through the command road (dispatch, task, decode, body, answer) for small
// commands, next to calling the bodies directly. The ratio is the overhead of the road.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/settings/config.hpp"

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

// Baseline: the work the body does, called directly.
void BM_BodyDirect(benchmark::State& st) {
    for (auto _ : st) {
        auto d = settings::config::run_doctor();
        benchmark::DoNotOptimize(json::compact(rec::to_ordered(d)));
    }
}
BENCHMARK(BM_BodyDirect);

// The wrapper on the calling thread: decode the arguments, run the body, write the answer.
void BM_WrapperInline(benchmark::State& st) {
    auto app = app::make_app(nullptr, nullptr);
    const commands::CommandEntry* e = app::find_command(st.range(0) == 0 ? "run_doctor" : "add_repository");
    std::atomic<int> answered{0};
    for (auto _ : st) {
        commands::Call c;
        c.name = e->name;
        c.args = kArgs;
        c.reply = std::make_shared<CountingReply>(&answered);
        c.app = app;
        app::run_call(*e, c);
    }
    benchmark::DoNotOptimize(answered.load());
}
BENCHMARK(BM_WrapperInline)->Arg(0)->Arg(1)->ArgName("with_args");

// The whole road: invoke_dispatch on this thread, the task on a worker, until the answer.
// Calls are issued in batches and all answers awaited, as a page firing many calls would.
void BM_DispatchRoundTrip(benchmark::State& st) {
    auto app = app::make_app(nullptr, nullptr);
    std::atomic<int> answered{0};
    const int batch = 64;
    int64_t calls = 0;
    for (auto _ : st) {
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
        calls += batch;
    }
    st.SetItemsProcessed(calls);
}
BENCHMARK(BM_DispatchRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
