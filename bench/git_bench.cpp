// Git commands on repositories that bench/git_repos.sh builds under /tmp (kept between runs),
// each against git itself run with the command's arguments in the same run, the two taking turns
// (A B A B ...); each prints the median of the per-pair ratios with their spread, for the command
// in this process (through its wrapper, git run as children) and for a user's call (marnel-invoke:
// a process that starts, calls once and ends) against git's processes:
//   get_git_status and get_git_diff on 100,000 files with 10,000 changed;
//   get_git_status on 100,000 files in git's split index with 19,000 files added over it;
//   get_git_commits (the first page of 30) on 1,000,000 commits, and the first 20 commits where
//   one merges 200,000 parents;
//   get_git_diff on one file changed on 1,000,000 lines, also in peak memory;
//   git_commit of 3,000 changed files against `git add -A` and `git commit -q`;
//   get_git_status on the 100,000 files and get_git_diff on the 1,000,000 lines with git's
//   children confined (the default) against the same with confinement off, as on a kernel
//   without Landlock (the Confine cases).
// Ours is the whole command as the dispatcher runs it: its git calls, the parsing and the
// answer's JSON text. Each case also prints what the runs touched (medians of their page faults:
// ours alone, the git children ours ran, and git run as the peer), so a figure can be checked.
// MARNEL_BENCH_SMALL=1 uses 1,000 files with 100 changed (190 added over the split index), 2,000
// commits, a merge of 2,000 parents, 2,000 lines and a commit of 300 files.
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
#include "commands/git/worktrees.hpp"
#include "invoke.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

using namespace marnel;

namespace {

using bench_util::measure_child;
using bench_util::Measured;
using bench_util::median;
using bench_util::now_ms;
using bench_util::Pairs;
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

std::vector<std::string> git_argv(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", dir, "-c", "core.fsmonitor=false", "-c", "diff.autoRefreshIndex=false",
                               "--no-optional-locks"});
    return args;
}

// git's calls side by side, as a command that runs them in parallel does; the wall time of all.
template <class Run>
double side_by_side(const std::vector<std::vector<std::string>>& calls, Run run) {
    double t = now_ms();
    std::vector<std::future<void>> others;
    for (size_t k = 1; k < calls.size(); ++k)
        others.push_back(std::async(std::launch::async, [&, k] { run(calls[k]); }));
    run(calls[0]);
    for (auto& f : others) f.get();
    return now_ms() - t;
}

const int kPairs = small() ? 2 : 11;

// One command against git with its arguments (`peer`: git's calls after "-C DIR" and the reading
// options, run side by side when there are several), ours and git taking turns: in this process
// (the command through its wrapper, git run as children), and as a user's call is made
// (marnel-invoke) against git's processes. The medians of what the runs in this process touched.
// With `memory`, the peak resident memory of the user's call against git's (of its one call),
// pair by pair.
void compare(benchmark::State& state, const std::string& command, const json::Value& args, const std::string& dir,
             const std::vector<std::vector<std::string>>& peer, size_t* answer_bytes = nullptr,
             Pairs* memory = nullptr) {
    std::vector<std::vector<std::string>> calls;
    for (const auto& p : peer) calls.push_back(git_argv(dir, p));
    auto git_leg = [&] {
        return side_by_side(calls, [](const std::vector<std::string>& argv) {
            auto r = platform::run(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
            if (!r || r->exit_code != 0) std::fprintf(stderr, "git %s failed\n", argv[8].c_str());
        });
    };
    double ours_peak = 0;
    auto git_processes = [&] {
        double git_peak = 0;
        double d = side_by_side(calls, [&](const std::vector<std::string>& argv) {
            Measured m = measure_child(argv);
            if (&argv == &calls[0]) git_peak = m.peak_mb;
        });
        if (memory != nullptr) memory->add(ours_peak, git_peak);
        return d;
    };
    size_t bytes = command_bytes(command, args);
    git_leg();  // warm the page cache and git's index
    const std::string args_text = json::compact(args);
    Pairs warm, process;
    std::vector<double> ours_minor, ours_git_minor, git_minor, ours_read;
    for (auto _ : state) {
        warm = bench_util::alternate(
            kPairs,
            [&] {
                TouchMeter meter;
                double t = now_ms();
                bytes = command_bytes(command, args);
                double d = now_ms() - t;
                Touched o = meter.since();
                ours_minor.push_back(o.minor);
                ours_git_minor.push_back(o.child_minor);
                ours_read.push_back(o.read_mb);
                return d;
            },
            [&] {
                TouchMeter meter;
                double d = git_leg();
                git_minor.push_back(meter.since().child_minor);
                return d;
            });
        process = bench_util::alternate(
            kPairs,
            [&] {
                Measured m = bench_invoke::invoke_once(command, args_text);
                ours_peak = m.peak_mb;
                return m.ms;
            },
            git_processes);
        state.SetIterationTime(warm.a_median() / 1000.0);
    }
    if (bench_invoke::an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    bench_util::put_pairs(state, "warm_vs_git", warm, command);
    bench_util::put_pairs(state, "process_vs_git", process, command);
    state.counters["ours_minflt"] = median(ours_minor);
    state.counters["ours_git_minflt"] = median(ours_git_minor);
    state.counters["ours_read_MiB"] = median(ours_read);
    state.counters["git_minflt"] = median(git_minor);
    if (answer_bytes != nullptr) *answer_bytes = bytes;
}

const std::vector<std::string> kStatus = {"status", "--porcelain=v2", "--branch"};
const std::vector<std::string> kDiff = {"diff",          "--no-color",      "--unified=3",    "--no-ext-diff",
                                        "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/"};

void BM_Status(benchmark::State& state) {
    std::string dir = wide_repo();
    size_t bytes = 0;
    compare(state, "get_git_status", {{"projectPath", dir}}, dir, {kStatus}, &bytes);
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_Status)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The index read before git runs merges the split part over the shared one in one pass.
void BM_StatusSplitIndex(benchmark::State& state) {
    std::string dir = split_repo();
    size_t bytes = 0;
    compare(state, "get_git_status", {{"projectPath", dir}}, dir, {kStatus}, &bytes);
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_StatusSplitIndex)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChangeSet(benchmark::State& state) {
    std::string dir = wide_repo();
    size_t bytes = 0;
    std::vector<std::string> cached = kDiff;
    cached.insert(cached.begin() + 1, "--cached");
    const std::vector<std::string> listing = {"ls-files", "--others", "--exclude-standard", "-z"};
    // git's three calls side by side, as the command runs them.
    compare(state, "get_git_diff", {{"projectPath", dir}}, dir, {cached, kDiff, listing}, &bytes);
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_ChangeSet)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChangeSetLargeFile(benchmark::State& state) {
    std::string dir = bigfile_repo();
    size_t answer = 0;
    Pairs memory;
    compare(state, "get_git_diff", {{"projectPath", dir}}, dir, {kDiff}, &answer, &memory);
    // The user's call counts its git children too (GNU time's figures take in the children a
    // process waited for); one call made here tells ours apart from them.
    TouchMeter meter;
    command_bytes("get_git_diff", json::Value{{"projectPath", dir}});
    Touched split = meter.since();
    state.counters["ours_MB"] = memory.a_median();
    state.counters["git_MB"] = memory.b_median();
    state.counters["memory_vs_git"] = memory.ratio_median();
    std::fprintf(stderr, "get_git_diff of 1,000,000 lines, peak memory against git's: %s\n", memory.summary().c_str());
    state.counters["self_minflt"] = split.minor;
    state.counters["self_git_minflt"] = split.child_minor;
    state.counters["answer_MiB"] = static_cast<double>(answer) / (1 << 20);
}
BENCHMARK(BM_ChangeSetLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One call with the children confined and with confinement off, in turn: in this process
// (confinement put back after every run, so no other case meets it off), and as a user's call
// (marnel-invoke, and marnel-invoke --no-confinement).
template <class Run>
void confined_vs_unconfined(benchmark::State& state, const std::string& command, const json::Value& args, Run run) {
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
    const std::string args_text = json::compact(args);
    Pairs warm, process;
    for (auto _ : state) {
        warm = bench_util::alternate(
            kPairs, [&] { return timed(true); }, [&] { return timed(false); });
        process = bench_util::alternate(
            kPairs, [&] { return bench_invoke::invoke_once(command, args_text).ms; },
            [&] { return bench_invoke::invoke_once(command, args_text, {"--no-confinement"}).ms; });
        state.SetIterationTime(warm.a_median() / 1000.0);
    }
    if (bench_invoke::an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    bench_util::put_pairs(state, "confined_vs_unconfined", warm, command);
    bench_util::put_pairs(state, "process_confined_vs_unconfined", process, command);
    // 0: this kernel cannot confine, and both figures measure the same.
    state.counters["landlock_abi"] = platform::confinement_abi();
}

void BM_ConfineStatus(benchmark::State& state) {
    std::string dir = wide_repo();
    const json::Value args = {{"projectPath", dir}};
    confined_vs_unconfined(state, "get_git_status", args, [&] { command_bytes("get_git_status", args); });
}
BENCHMARK(BM_ConfineStatus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConfineChangeSetLargeFile(benchmark::State& state) {
    std::string dir = bigfile_repo();
    size_t bytes = 0;
    const json::Value args = {{"projectPath", dir}};
    confined_vs_unconfined(state, "get_git_diff", args, [&] { bytes = command_bytes("get_git_diff", args); });
    state.counters["answer_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ConfineChangeSetLargeFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HistoryFirstPage(benchmark::State& state) {
    std::string dir = deep_repo();
    const std::vector<std::string> log = {"log", "--topo-order", "-n30", git::kLogFormat};
    compare(state, "get_git_commits", {{"projectPath", dir}, {"limit", 30}, {"allBranches", false}}, dir, {log});
}
BENCHMARK(BM_HistoryFirstPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Each parent of the merge finds its lane without a scan of the lanes, and no row draws them all.
void BM_HistoryOctopus(benchmark::State& state) {
    std::string dir = octopus_repo();
    const std::vector<std::string> log = {"log", "--topo-order", "-n20", git::kLogFormat};
    size_t bytes = 0;
    compare(state, "get_git_commits", {{"projectPath", dir}, {"limit", 20}, {"allBranches", false}}, dir, {log},
            &bytes);
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_HistoryOctopus)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A commit of every file of a 3,000-file repository changed (MARNEL_BENCH_SMALL: 300), the files
// changed anew before each leg: ours (git_commit: the staging, the check of what was staged
// against the files read through held folders, and the commit) against git run by hand with the
// command's own arguments (`git add -A -- :/` with the two pathspecs that leave out the app's own
// files, then `git commit -q -m MESSAGE`), in this process and as a user's call (marnel-invoke)
// against the two git processes. Every commit is checked to hold every file.
void BM_CommitManyChanged(benchmark::State& state) {
    const int files = small() ? 300 : 3000;
    // A repository of this run's own: another run of the benchmark beside it makes its own.
    const std::string dir = kRoot + "/commit-" + std::to_string(files) + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", dir});
        auto r = platform::run("git", args);
        if (!r || r->exit_code != 0) std::fprintf(stderr, "git %s failed\n", args[2].c_str());
        return r ? r->out : std::string();
    };
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "B"});
    git({"config", "user.email", "b@example.com"});
    // No housekeeping in either leg: the loose objects of some fifty commits of every file would
    // have git start a gc in the background partway, loading the machine under whichever leg
    // comes next.
    git({"config", "gc.auto", "0"});
    git({"config", "maintenance.auto", "false"});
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
    // The last commit changed every file and nothing is left over.
    bool whole = true;
    auto check = [&] {
        std::string changed = git({"diff-tree", "--no-commit-id", "--name-only", "-r", "HEAD"});
        const long n = std::count(changed.begin(), changed.end(), '\n');
        if (n != files || !git({"status", "--porcelain"}).empty()) {
            std::fprintf(stderr, "the commit holds %ld of %d files\n", n, files);
            whole = false;
        }
    };
    change_all();
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
    const std::vector<std::string> add = {"add", "-A", "--", ":/", kTempFilesPathspec, git::kWorktreeStagesPathspec};
    auto with_dir = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", dir});
        return args;
    };
    const std::vector<std::string> add_argv = with_dir(add);
    const std::string invoke_args = json::compact(json::Value{{"projectPath", dir}, {"message", "ours"}});
    Pairs warm, process, process_cpu;
    for (auto _ : state) {
        warm = bench_util::alternate(
            kPairs,
            [&] {
                change_all();
                double t = now_ms();
                Status s = git::git_commit(dir, "ours");
                double d = now_ms() - t;
                if (!s) std::fprintf(stderr, "commit failed: %s\n", s.error().c_str());
                check();
                return d;
            },
            [&] {
                change_all();
                double t = now_ms();
                git(add);
                git({"commit", "-q", "-m", "git"});
                double d = now_ms() - t;
                check();
                return d;
            });
        for (int i = 0; i < kPairs; ++i) {
            change_all();
            Measured ours = bench_invoke::invoke_once("git_commit", invoke_args);
            check();
            change_all();
            Measured add_run = measure_child(add_argv);
            Measured commit_run = measure_child(with_dir({"commit", "-q", "-m", "git"}));
            check();
            process.add(ours.ms, add_run.ms + commit_run.ms);
            process_cpu.add(ours.cpu_ms, add_run.cpu_ms + commit_run.cpu_ms);
        }
        state.SetIterationTime(warm.a_median() / 1000.0);
    }
    if (bench_invoke::an_invoke_failed()) state.SkipWithError("a call through marnel-invoke failed");
    if (!whole) state.SkipWithError("a commit did not hold every file");
    const std::string what = "git_commit of " + std::to_string(files) + " files";
    bench_util::put_pairs(state, "warm_vs_git", warm, what);
    bench_util::put_pairs(state, "process_vs_git", process, what);
    bench_util::put_pairs(state, "process_cpu_vs_git", process_cpu, what);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommitManyChanged)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
