// Session store on generated Claude homes under /tmp (kept between runs):
//   search_sessions for a rare query over >= 1 GiB of transcripts, against `rg -i -F -c` over the
//     same tree in the same run (ratio), with the peak RSS after a small and after the large tree;
//   get_sessions for one project of 400 sessions among 50 projects (20k transcripts);
//   get_last_message on a 200 MB transcript whose last line is 20 MB.
// MARNEL_BENCH_SMALL=1 uses tiny data.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "commands/sessions.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace marnel;

namespace {

// Unset, empty and "0" mean the full-size data; anything else, even "false", selects the tiny
// trees.
bool small() {
    const char* s = std::getenv("MARNEL_BENCH_SMALL");
    return s != nullptr && *s != '\0' && std::string(s) != "0";
}

// Trees stay here between runs, so each home below has a separate name for its small variant;
// sharing one would let a tiny tree pass for the large one.
const fs::path kRoot = "/tmp/marnel-bench-sessions";
constexpr const char* kNeedle = "qzxv-rare-needle";

// The steady clock has no meaningful zero, so only the difference of two calls is of use; a change
// of the wall clock does not disturb it.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Linux gives ru_maxrss in KiB, so the division yields MiB. The figure is a high-water mark that
// does not fall when memory is freed, which is why each tree is searched in its own child process.
double peak_rss_mb() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Sets access and modification time alike, in whole seconds. Call it after the file's Writer is
// gone, since the flush on close would stamp the current time over it.
void set_mtime(const fs::path& p, int64_t t) {
    struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ::utimes(p.c_str(), tv);
}

// Writes files through one reused buffer so generating a gigabyte costs little memory.
class Writer {
public:
    explicit Writer(const fs::path& p) : f_(std::fopen(p.c_str(), "wb")) {}
    // Closing flushes what stdio still buffers, so callers end the Writer's scope before they set
    // a file's time or mark a home complete.
    ~Writer() {
        if (f_) std::fclose(f_);
    }
    void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), f_); }

private:
    std::FILE* f_;
};

// Text that looks like a session: words, code with escapes, terminal colours, a little non-ASCII.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    // Stops at the first word that reaches `bytes`, so the result may run a little over. The size
    // counts UTF-8 bytes, not characters.
    std::string words(size_t bytes) {
        static const char* w[] = {"the",    "function", "returns", "value",  "config", "build", "test",    "error",
                                  "file",   "project",  "session", "update", "branch", "merge", "commit",  "parse",
                                  "server", "client",   "request", "Grüße",  "naïve",  "—",     "✓ done", "日本語"};
        std::string s;
        while (s.size() < bytes) {
            s += w[rng_() % (sizeof w / sizeof *w)];
            // This is a backslash and an n, the JSON escape; a real newline would split the record
            // in a file that holds one record per line.
            s += (rng_() % 9 == 0) ? "\\n" : " ";
        }
        return s;
    }
    // The text is already escaped for use inside a JSON string: quotes, newlines and the terminal
    // escape are spelled out as backslash sequences, and these count towards `bytes`.
    std::string code(size_t bytes) {
        std::string s;
        while (s.size() < bytes) {
            s += "    if (x == \\\"value\\\") {\\n        return parse(input, \\\"config\\\");\\n    }\\n";
            if (rng_() % 5 == 0) s += "\\u001b[32mPASS\\u001b[0m src/app/main.test.ts\\n";
        }
        return s;
    }
    // Builds one JSON record ending in the only real newline. Kind 0 is a prompt, 1 a text reply,
    // 2 a tool call and anything else a tool result. `extra` goes only into kind 0, inside a JSON
    // string, so it must need no escaping, and a caller that plants a word must ask for that kind.
    std::string line(const std::string& id, int kind, const std::string& extra = "") {
        std::string head = "{\"parentUuid\":\"" + std::to_string(rng_()) + "\",\"sessionId\":\"" + id +
                           "\",\"cwd\":\"/home/me/app\",\"version\":\"2.0.1\",";
        switch (kind) {
            case 0:
                return head + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" + words(120) + extra +
                       "\"}}\n";
            case 1:
                return head + "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"" +
                       words(300 + rng_() % 1200) + "\"}]}}\n";
            case 2:
                return head + "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"name\":\"Write\",\"input\":{\"file_path\":\"/home/me/app/src/x.ts\",\"content\":\"" +
                       code(2000 + rng_() % 6000) + "\"}}]}}\n";
            default:
                return head + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t\",\"content\":\"" +
                       code(1000 + rng_() % 15000) + "\"}]}}\n";
        }
    }
    unsigned next() { return static_cast<unsigned>(rng_()); }

private:
    std::mt19937_64 rng_;
};

// Only the marker is checked, not sizes or content. After a change to the generator or to a home's
// parameters, the old tree is reused until its directory is deleted or its name changes.
bool ready(const fs::path& dir) { return fs::exists(dir / ".complete"); }
// Write this last: a run stopped halfway leaves no marker, and the next one removes the partial
// tree and starts again. The temporary Writer closes the file before the function returns.
void mark_ready(const fs::path& dir) { Writer(dir / ".complete").put("1"); }

// A home of `projects` × `sessions` transcripts of about `bytes` each; `needles` sessions hold
// the rare word once.
fs::path search_home(const std::string& name, int projects, int sessions, size_t bytes, int needles) {
    fs::path home = kRoot / name;
    if (ready(home)) return home;
    fs::remove_all(home);
    Gen g(42);
    int n = 0;
    for (int p = 0; p < projects; ++p) {
        fs::path dir = home / ".claude" / "projects" / ("-home-me-project" + std::to_string(p));
        fs::create_directories(dir);
        // `n` counts sessions across all projects, so the planted ones are spread over the whole
        // tree and each file gets its own time.
        for (int s = 0; s < sessions; ++s, ++n) {
            std::string id = "s" + std::to_string(p) + "-" + std::to_string(s);
            fs::path f = dir / (id + ".jsonl");
            {
                Writer w(f);
                size_t written = 0;
                // Spreads the planted sessions evenly, each in the middle of its stretch. With 40
                // × 52 = 2080 sessions and 3 needles, step is 693 and the word goes into sessions
                // 346, 1039 and 1732. The inner max avoids a division by zero, the outer one a
                // modulo by zero.
                int step = std::max(1, projects * sessions / std::max(1, needles));
                bool plant = n % step == step / 2;
                int k = 0;
                while (written < bytes) {
                    bool here = plant && k == 3;
                    // The planted line is forced to kind 0, the one kind that carries the extra
                    // text; the first line is a prompt too, so each transcript opens with one.
                    std::string l = g.line(id, k == 0 || here ? 0 : static_cast<int>(g.next() % 4),
                                           here ? std::string(" ") + kNeedle : std::string());
                    written += l.size();
                    w.put(l);
                    ++k;
                }
            }
            set_mtime(f, 1700000000 + n);
        }
    }
    mark_ready(home);
    return home;
}

double search_ms(const fs::path& home, const std::string& query, size_t& results) {
    ::setenv("HOME", home.c_str(), 1);
    results = 0;
    double t = now_ms();
    // At most three sessions of these trees hold the word, so the limit of 20 is not what ends the
    // search.
    Status s = sessions::search_sessions(query, 20, [&](const sessions::SessionSearchResult&) { ++results; });
    if (!s) std::fprintf(stderr, "search failed: %s\n", s.error().c_str());
    return now_ms() - t;
}

// The time covers starting rg and collecting its output as well as the scan, whereas search_ms
// runs inside this process.
double rg_ms(const fs::path& home) {
    double t = now_ms();
    auto r = platform::run("rg", {"-i", "-F", "-c", kNeedle, (home / ".claude" / "projects").string()});
    double d = now_ms() - t;
    if (!r) std::fprintf(stderr, "rg: %s\n", r.error().c_str());
    return d;
}

// The peak resident memory of a fresh process that runs one search over the tree.
double search_peak_rss_mb(const fs::path& home) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    // The child begins with the parent's resident pages, so the caller measures both trees before
    // it runs any search of its own.
    pid_t pid = ::fork();
    if (pid == 0) {
        size_t results = 0;
        search_ms(home, kNeedle, results);
        double rss = peak_rss_mb();
        if (::write(p[1], &rss, sizeof rss) != sizeof rss) _exit(1);
        // _exit leaves out the exit handlers and the stdio flush, which would otherwise repeat
        // output the parent had buffered before the fork.
        _exit(0);
    }
    ::close(p[1]);
    double rss = -1;
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of a hang, and the result is -1.
    if (::read(p[0], &rss, sizeof rss) != sizeof rss) rss = -1;
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return rss;
}

void BM_SearchRareQuery(benchmark::State& state) {
    // Peak memory of a search over a small tree and over the large one, each in a fresh process:
    // equal peaks mean memory does not grow with the transcripts.
    fs::path little = small() ? search_home("search-tiny-a", 2, 3, 20000, 2) : search_home("search-small", 8, 16, 512 * 1024, 3);
    // The large tree is 2080 × 520 KiB, about 1056 MiB, against 128 × 512 KiB = 64 MiB for the
    // small one.
    fs::path large = small() ? search_home("search-tiny-b", 3, 4, 40000, 2) : search_home("search-large", 40, 52, 520 * 1024, 3);
    size_t results = 0;
    double rss_small = search_peak_rss_mb(little);
    double rss_large = search_peak_rss_mb(large);
    // Each side keeps its fastest run, so the starting value only has to exceed any real time.
    double ours = 1e18, rg = 1e18;
    rg_ms(large);  // warm the page cache
    search_ms(large, kNeedle, results);
    for (auto _ : state) {
        // The benchmark is registered for a single iteration, so the repeats happen here; the two
        // sides take turns so that a slow spell on the machine is less likely to hit just one.
        for (int i = 0; i < 3; ++i) {
            ours = std::min(ours, search_ms(large, kNeedle, results));
            rg = std::min(rg, rg_ms(large));
        }
        // Manual time is given in seconds.
        state.SetIterationTime(ours / 1000.0);
    }
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(large))
        if (e.is_regular_file()) total += e.file_size();
    state.counters["tree_MiB"] = static_cast<double>(total) / (1 << 20);
    state.counters["ours_ms"] = ours;
    state.counters["rg_ms"] = rg;
    // Below 1 means the search was faster than rg.
    state.counters["ratio_vs_rg"] = ours / rg;
    state.counters["results"] = static_cast<double>(results);
    state.counters["rss_small_MiB"] = rss_small;
    state.counters["rss_large_MiB"] = rss_large;
}
BENCHMARK(BM_SearchRareQuery)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 50 projects of 400 sessions; most sessions have index entries, one in eight is titled from
// its first prompt.
fs::path listing_home() {
    const int projects = small() ? 3 : 50, per = small() ? 10 : 400;
    fs::path home = kRoot / (small() ? "list-tiny" : "list");
    if (ready(home)) return home;
    fs::remove_all(home);
    Gen g(7);
    int n = 0;
    for (int p = 0; p < projects; ++p) {
        std::string folder = "-home-me-project" + std::to_string(p);
        fs::path dir = home / ".claude" / "projects" / folder;
        fs::create_directories(dir);
        std::string index = "{\"version\":1,\"originalPath\":\"/home/me/project" + std::to_string(p) + "\",\"entries\":[";
        for (int s = 0; s < per; ++s, ++n) {
            std::string id = "l" + std::to_string(p) + "-" + std::to_string(s);
            fs::path f = dir / (id + ".jsonl");
            {
                Writer w(f);
                for (int k = 0; k < 4; ++k) w.put(g.line(id, k == 0 ? 0 : 1));
            }
            // Scatters the times so that they do not follow creation order: session 1 gets offset
            // 7919, session 13 gets 102947 % 100000 = 2947. 7919 shares no factor with 100000, so
            // the 20,000 offsets are all different.
            set_mtime(f, 1700000000 + ((n * 7919) % 100000));
            // The transcript is already written, so these sessions exist on disk but not in the
            // index: 50 of each 400.
            if (s % 8 == 0) continue;
            // The list opens with '[', so the first entry gets no comma. Testing s > 0 would not
            // do, because session 0 is skipped and a comma would come before the first entry.
            if (index.back() == '}') index += ",";
            index += "{\"sessionId\":\"" + id + "\",\"fullPath\":\"" + f.string() + "\",\"firstPrompt\":\"" + g.words(150) +
                     "\",\"summary\":\"" + g.words(40) + "\",\"messageCount\":" + std::to_string(4 + s % 50) +
                     ",\"created\":\"2025-01-01T00:00:00.000Z\",\"modified\":\"2025-01-02T00:00:00.000Z\"," +
                     "\"gitBranch\":\"main\",\"projectPath\":\"/home/me/project" + std::to_string(p) + "\",\"isSidechain\":false}";
        }
        Writer(dir / "sessions-index.json").put(index + "]}");
    }
    mark_ready(home);
    return home;
}

void BM_GetSessionsOneProject(benchmark::State& state) {
    fs::path home = listing_home();
    ::setenv("HOME", home.c_str(), 1);
    // Must match the path written into that project's index, and the number must stay below the
    // project count of listing_home.
    std::string project = "/home/me/project" + std::to_string(small() ? 1 : 17);
    size_t rows = 0;
    for (auto _ : state) {
        auto r = sessions::get_sessions(project);
        // A failed call shows up as 0 rows in the counters.
        rows = r ? r->size() : 0;
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_GetSessionsOneProject)->Unit(benchmark::kMillisecond);

void BM_GetSessionsAllProjects(benchmark::State& state) {
    fs::path home = listing_home();
    ::setenv("HOME", home.c_str(), 1);
    for (auto _ : state) {
        auto r = sessions::get_sessions(std::nullopt);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GetSessionsAllProjects)->Unit(benchmark::kMillisecond);

// A 200 MB transcript whose last line is a 20 MB tool result; the reply is the line before it.
fs::path last_message_home() {
    fs::path home = kRoot / (small() ? "last-tiny" : "last");
    if (ready(home)) return home;
    fs::remove_all(home);
    // 180 MiB of ordinary lines and a 20 MiB tail make about 210 million bytes.
    const size_t body = small() ? 300000 : 180u << 20, last = small() ? 100000 : 20u << 20;
    fs::path dir = home / ".claude" / "projects" / "-home-me-app";
    fs::create_directories(dir);
    Gen g(3);
    {
        Writer w(dir / "big.jsonl");
        size_t written = 0;
        for (int k = 0; written < body; ++k) {
            std::string l = g.line("big", k == 0 ? 0 : static_cast<int>(g.next() % 4));
            written += l.size();
            w.put(l);
        }
        // Must come directly before the huge line: a reader working back from the end has to get
        // past 20 MiB of tool result before it meets this reply.
        w.put(g.line("big", 1));
        std::string huge = "{\"sessionId\":\"big\",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"content\":\"" +
                           g.code(last) + "\"}]}}\n";
        w.put(huge);
    }
    mark_ready(home);
    return home;
}

void BM_GetLastMessageHugeTail(benchmark::State& state) {
    fs::path home = last_message_home();
    ::setenv("HOME", home.c_str(), 1);
    bool found = false;
    for (auto _ : state) {
        auto r = sessions::get_last_message("big");
        // Both an error and an empty result count as not found; the counter shows the last
        // iteration's outcome.
        found = r && r->has_value();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found ? 1 : 0;
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(home / ".claude/projects/-home-me-app/big.jsonl")) / (1 << 20);
}
BENCHMARK(BM_GetLastMessageHugeTail)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which has to be at global scope, hence after the unnamed namespace closes.
BENCHMARK_MAIN();
