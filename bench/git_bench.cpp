// Git commands on repositories that bench/git_repos.sh builds under /tmp (kept between runs),
// each against git itself run with the same arguments in the same run (ratio):
//   get_git_status and get_git_diff on 100,000 files with 10,000 changed;
//   get_git_status on 100,000 files in git's split index with 19,000 files added over it;
//   get_git_commits (the first page of 30) on 1,000,000 commits, and the first 20 commits where
//   one merges 200,000 parents;
//   get_git_diff on one file changed on 1,000,000 lines, as a user's call is made (a process
//   that starts, calls once and ends: marnel-invoke) against `git diff` with the command's
//   arguments, in time and in peak memory, the medians of pairs run in turn;
//   get_git_status on the 100,000 files and get_git_diff on the 1,000,000 lines with git's
//   children confined (the default) against the same with confinement off, as on a kernel
//   without Landlock (the Confine cases).
// Ours is the whole command as the dispatcher runs it: its git calls, the parsing and the
// answer's JSON text. Each case also prints what the runs touched (medians of their page faults:
// ours alone, the git children ours ran, and git run as the peer; and for the user's call its
// peak memory), so a figure can be checked. MARNEL_BENCH_SMALL=1 uses 1,000 files with 100
// changed (190 added over the split index), 2,000 commits, a merge of 2,000 parents and 2,000
// lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "bench_util.hpp"
#include "commands/git/git.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

using namespace marnel;

namespace {

using bench_util::measure_child;
using bench_util::Measured;
using bench_util::median;
using bench_util::now_ms;
using bench_util::small;
using bench_util::Touched;
using bench_util::TouchMeter;

const std::string kRoot = bench_util::own_data_dir("marnel-bench-git");

std::string repo(const std::string& kind, const std::vector<std::string>& sizes) {
    std::string dir = kRoot + "/" + kind + "-" + sizes[0];
    std::vector<std::string> args = {std::string(MARNEL_SOURCE_DIR) + "/bench/git_repos.sh", kind, dir};
    args.insert(args.end(), sizes.begin(), sizes.end());
    platform::RunOptions o;
    auto r = platform::run("bash", args, o);
    if (!r || r->exit_code != 0)
        std::fprintf(stderr, "building %s failed: %s\n", dir.c_str(), r ? r->err.c_str() : r.error().c_str());
    return dir;
}

std::string wide_repo() { return small() ? repo("wide", {"1000", "100"}) : repo("wide", {"100000", "10000"}); }
std::string split_repo() { return small() ? repo("split", {"1000", "190"}) : repo("split", {"100000", "19000"}); }
std::string octopus_repo() { return small() ? repo("octopus", {"2000"}) : repo("octopus", {"200000"}); }
std::string deep_repo() { return small() ? repo("deep", {"2000"}) : repo("deep", {"1000000"}); }
std::string bigfile_repo() { return small() ? repo("bigfile", {"2000"}) : repo("bigfile", {"1000000"}); }

// git's options of a call that only reads, as the commands pass them.
double git_ms(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"-C", dir, "-c", "core.fsmonitor=false", "-c", "diff.autoRefreshIndex=false", "--no-optional-locks"});
    double t = now_ms();
    auto r = platform::run("git", args);
    double d = now_ms() - t;
    if (!r || r->exit_code != 0) std::fprintf(stderr, "git %s failed\n", args[7].c_str());
    return d;
}

// The size of the answer a command gives through its wrapper, as the page receives it.
size_t command_bytes(const std::string& name, const json::Value& args) {
    struct Held : commands::Reply {
        size_t bytes = 0;
        void on_resolve(std::string t) override { bytes = t.size(); }
        void on_reject(std::string t) override { std::fprintf(stderr, "command failed: %s\n", t.c_str()); }
    };
    auto reply = std::make_shared<Held>();
    commands::Call c;
    c.name = name;
    c.args = args;
    c.reply = reply;
    app::run_call(*app::find_command(name), c);
    return reply->bytes;
}

// The best of five runs each, ours and git's taking turns so both see the same machine; the
// medians of what the runs touched.
template <class Ours, class Peer>
void compare(benchmark::State& state, Ours ours_run, Peer peer_run) {
    ours_run();
    peer_run();  // warm the page cache and git's index
    double ours = 1e18, peer = 1e18;
    std::vector<double> ours_minor, ours_git_minor, git_minor, ours_read;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            TouchMeter meter;
            double t = now_ms();
            ours_run();
            ours = std::min(ours, now_ms() - t);
            Touched o = meter.since();
            TouchMeter peer_meter;
            peer = std::min(peer, peer_run());
            Touched g = peer_meter.since();
            ours_minor.push_back(o.minor);
            ours_git_minor.push_back(o.child_minor);
            ours_read.push_back(o.read_mb);
            git_minor.push_back(g.child_minor);
        }
        state.SetIterationTime(ours / 1000.0);
    }
    state.counters["ours_ms"] = ours;
    state.counters["git_ms"] = peer;
    state.counters["ratio_vs_git"] = ours / peer;
    state.counters["ours_minflt"] = median(ours_minor);
    state.counters["ours_git_minflt"] = median(ours_git_minor);
    state.counters["ours_read_MiB"] = median(ours_read);
    state.counters["git_minflt"] = median(git_minor);
}

const std::vector<std::string> kStatus = {"status", "--porcelain=v2", "--branch"};

void BM_Status(benchmark::State& state) {
    std::string dir = wide_repo();
    size_t bytes = 0;
    const json::Value args = {{"projectPath", dir}};
    compare(
        state, [&] { bytes = command_bytes("get_git_status", args); }, [&] { return git_ms(dir, kStatus); });
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_Status)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The index read before git runs merges the split part over the shared one in one pass.
void BM_StatusSplitIndex(benchmark::State& state) {
    std::string dir = split_repo();
    size_t bytes = 0;
    const json::Value args = {{"projectPath", dir}};
    compare(
        state, [&] { bytes = command_bytes("get_git_status", args); }, [&] { return git_ms(dir, kStatus); });
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_StatusSplitIndex)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChangeSet(benchmark::State& state) {
    std::string dir = wide_repo();
    size_t bytes = 0;
    const std::vector<std::string> diff = {"diff",          "--no-color",      "--unified=3",    "--no-ext-diff",
                                           "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/"};
    std::vector<std::string> cached = diff;
    cached.insert(cached.begin() + 1, "--cached");
    const std::vector<std::string> listing = {"ls-files", "--others", "--exclude-standard", "-z"};
    // git's three calls side by side, as the command runs them.
    auto peer = [&] {
        double t = now_ms();
        auto a = std::async(std::launch::async, [&] { return git_ms(dir, cached); });
        auto b = std::async(std::launch::async, [&] { return git_ms(dir, diff); });
        git_ms(dir, listing);
        a.get();
        b.get();
        return now_ms() - t;
    };
    const json::Value args = {{"projectPath", dir}};
    compare(
        state, [&] { bytes = command_bytes("get_git_diff", args); }, peer);
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_ChangeSet)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChangeSetLargeFile(benchmark::State& state) {
    std::string dir = bigfile_repo();
    std::string invoke = (platform::program_path().parent_path() / "marnel-invoke").string();
    const std::vector<std::string> ours = {invoke, "get_git_diff", json::compact(json::Value{{"projectPath", dir}})};
    const std::vector<std::string> peer = {"git",
                                           "-C",
                                           dir,
                                           "-c",
                                           "core.fsmonitor=false",
                                           "-c",
                                           "diff.autoRefreshIndex=false",
                                           "--no-optional-locks",
                                           "diff",
                                           "--no-color",
                                           "--unified=3",
                                           "--no-ext-diff",
                                           "--no-textconv",
                                           "--src-prefix=a/",
                                           "--dst-prefix=b/"};
    measure_child(peer);  // warm the page cache
    std::vector<double> ours_ms, git_ms, ours_mb, git_mb, time_ratio, memory_ratio, ours_minor, git_minor, ours_major,
        git_major;
    bool failed = false;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            // Taking turns at going first, so neither always meets the other's leftovers.
            Measured a, b;
            if (i % 2 == 0) {
                a = measure_child(ours);
                b = measure_child(peer);
            } else {
                b = measure_child(peer);
                a = measure_child(ours);
            }
            failed = failed || !a.ok || !b.ok;
            ours_ms.push_back(a.ms);
            git_ms.push_back(b.ms);
            ours_mb.push_back(a.peak_mb);
            git_mb.push_back(b.peak_mb);
            ours_minor.push_back(a.minor);
            git_minor.push_back(b.minor);
            ours_major.push_back(a.major);
            git_major.push_back(b.major);
            time_ratio.push_back(a.ms / b.ms);
            memory_ratio.push_back(a.peak_mb / b.peak_mb);
        }
        state.SetIterationTime(median(ours_ms) / 1000.0);
    }
    // The user's call counts its git children too (GNU time's figures take in the children a
    // process waited for); one call made here tells ours apart from them.
    TouchMeter meter;
    size_t answer = command_bytes("get_git_diff", json::Value{{"projectPath", dir}});
    Touched split = meter.since();
    if (failed) state.SkipWithError("a run failed");
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["git_ms"] = median(git_ms);
    state.counters["time_vs_git"] = median(time_ratio);
    state.counters["ours_MB"] = median(ours_mb);
    state.counters["git_MB"] = median(git_mb);
    state.counters["memory_vs_git"] = median(memory_ratio);
    state.counters["ours_minflt"] = median(ours_minor);
    state.counters["git_minflt"] = median(git_minor);
    state.counters["ours_majflt"] = median(ours_major);
    state.counters["git_majflt"] = median(git_major);
    state.counters["self_minflt"] = split.minor;
    state.counters["self_git_minflt"] = split.child_minor;
    state.counters["answer_MiB"] = static_cast<double>(answer) / (1 << 20);
}
BENCHMARK(BM_ChangeSetLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One call run with the children confined and with confinement off, in turn, each going first
// as often; the best of five each. Confinement is put back after every run, so no other case
// meets it off.
template <class Run>
void confined_vs_unconfined(benchmark::State& state, Run run) {
    auto timed = [&](bool confined) {
        if (!confined) platform::set_confinement_abi_for_tests(0);
        double t = now_ms();
        run();
        double d = now_ms() - t;
        platform::set_confinement_abi_for_tests(-1);
        return d;
    };
    timed(true);
    timed(false);  // warm the page cache and git's index
    double on = 1e18, off = 1e18;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            const bool confined_first = i % 2 == 0;
            const double a = timed(confined_first), b = timed(!confined_first);
            on = std::min(on, confined_first ? a : b);
            off = std::min(off, confined_first ? b : a);
        }
        state.SetIterationTime(on / 1000.0);
    }
    state.counters["confined_ms"] = on;
    state.counters["unconfined_ms"] = off;
    state.counters["ratio_vs_unconfined"] = on / off;
    // 0: this kernel cannot confine, and both figures measure the same.
    state.counters["landlock_abi"] = platform::confinement_abi();
}

void BM_ConfineStatus(benchmark::State& state) {
    std::string dir = wide_repo();
    const json::Value args = {{"projectPath", dir}};
    confined_vs_unconfined(state, [&] { command_bytes("get_git_status", args); });
}
BENCHMARK(BM_ConfineStatus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConfineChangeSetLargeFile(benchmark::State& state) {
    std::string dir = bigfile_repo();
    size_t bytes = 0;
    const json::Value args = {{"projectPath", dir}};
    confined_vs_unconfined(state, [&] { bytes = command_bytes("get_git_diff", args); });
    state.counters["answer_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ConfineChangeSetLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HistoryFirstPage(benchmark::State& state) {
    std::string dir = deep_repo();
    const std::vector<std::string> log = {"log", "--topo-order", "-n30", git::kLogFormat};
    const json::Value args = {{"projectPath", dir}, {"limit", 30}, {"allBranches", false}};
    compare(
        state, [&] { command_bytes("get_git_commits", args); }, [&] { return git_ms(dir, log); });
}
BENCHMARK(BM_HistoryFirstPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Each parent of the merge finds its lane without a scan of the lanes, and no row draws them all.
void BM_HistoryOctopus(benchmark::State& state) {
    std::string dir = octopus_repo();
    const std::vector<std::string> log = {"log", "--topo-order", "-n20", git::kLogFormat};
    size_t bytes = 0;
    const json::Value args = {{"projectPath", dir}, {"limit", 20}, {"allBranches", false}};
    compare(
        state, [&] { bytes = command_bytes("get_git_commits", args); }, [&] { return git_ms(dir, log); });
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_HistoryOctopus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A commit of every file of a 3,000-file repository changed (MARNEL_BENCH_SMALL: 300), ours (the
// staging, the check of what was staged against the files read through held folders, and the
// commit) against `git add -A` and `git commit` run by hand, each on files changed anew.
void BM_CommitManyChanged(benchmark::State& state) {
    const int files = small() ? 300 : 3000;
    const std::string dir = kRoot + "/commit-" + std::to_string(files);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", dir, "-c", "user.name=B", "-c", "user.email=b@example.com"});
        auto r = platform::run("git", args);
        if (!r || r->exit_code != 0) std::fprintf(stderr, "git %s failed\n", args[6].c_str());
    };
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "B"});
    git({"config", "user.email", "b@example.com"});
    int round = 0;
    auto change_all = [&] {
        ++round;
        for (int i = 0; i < files; ++i) {
            std::string sub = dir + "/d" + std::to_string(i % 30);
            std::filesystem::create_directories(sub);
            std::FILE* f = std::fopen((sub + "/f" + std::to_string(i) + ".txt").c_str(), "w");
            std::fprintf(f, "file %d, round %d\n%s\n", i, round, std::string(200, 'x').c_str());
            std::fclose(f);
        }
    };
    change_all();
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
    // The best of five each, taking turns.
    double ours = 1e18, peer = 1e18;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            change_all();
            double t = now_ms();
            Status s = git::git_commit(dir, "ours");
            ours = std::min(ours, now_ms() - t);
            if (!s) std::fprintf(stderr, "commit failed: %s\n", s.error().c_str());
            change_all();
            t = now_ms();
            git({"add", "-A"});
            git({"commit", "-q", "-m", "git"});
            peer = std::min(peer, now_ms() - t);
        }
        state.SetIterationTime(ours / 1000.0);
    }
    state.counters["ours_ms"] = ours;
    state.counters["git_ms"] = peer;
    state.counters["ratio_vs_git"] = ours / peer;
}
BENCHMARK(BM_CommitManyChanged)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
