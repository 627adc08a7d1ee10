// What every benchmark here shares: whether to run on small data, the folder it keeps its data
// in, a millisecond clock, peak resident memory, medians, a child program run to its end, and
// what a stretch of work touched (page faults and bytes read, from the kernel's own counts), so
// that a figure can be checked.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench_util {

// MARNEL_BENCH_SMALL set to anything but empty or "0": tiny data, so CI keeps the benchmarks
// working without timing them.
inline bool small() {
    const char* s = std::getenv("MARNEL_BENCH_SMALL");
    return s != nullptr && *s != '\0' && std::string(s) != "0";
}

// The suite runs each benchmark once on small data to check that it runs and measures; it judges
// no figure there, and a loaded machine may take its time. Such a run waits for each state until
// this deadline, MARNEL_BENCH_BUDGET_S seconds (240 when unset) from the first call: the test's
// own time limit less a margin for ending. A run the deadline overtakes says that the machine was
// too slow to measure, marks the figure it could not take, and passes; only a fault (a program
// that ends too soon, an answer that is wrong) fails it.
inline double small_run_budget_s() {
    const char* s = std::getenv("MARNEL_BENCH_BUDGET_S");
    if (s == nullptr || *s == '\0') return 240;
    double v = std::strtod(s, nullptr);
    return v > 0 ? v : 0;
}
inline std::chrono::steady_clock::time_point small_run_deadline() {
    static const auto at =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(small_run_budget_s()));
    return at;
}

// The folder of this user's own, in the shared temporary folder, where a benchmark keeps the data
// it made for the next run: made when missing, for this user alone. One that is not a real folder
// of this user's that only this user may write (another user's, planted for a benchmark to run
// git in or to write through, or a link) ends the run.
inline std::string own_data_dir(const std::string& name) {
    const std::string dir = "/tmp/" + name + "-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        std::exit(1);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        std::fprintf(stderr, "%s is not a folder of this user's alone; remove it and run again\n", dir.c_str());
        std::exit(1);
    }
    return dir;
}

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double peak_rss_mb() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Two legs measured in turn, A B A B ..., so that whatever drifts on the machine (another
// program's load, the clock, the page cache) lands on both alike: each pair's ratio A / B is
// taken within the pair, and the figure is the median of those ratios, with their spread (the
// lowest and the highest) beside it. A leg answers its figure (milliseconds, or any measure where
// the ratio means the same); one of 0 or less does not count as a pair.
struct Pairs {
    std::vector<double> a, b, ratio;

    void add(double x, double y) {
        if (x <= 0 || y <= 0) return;
        a.push_back(x);
        b.push_back(y);
        ratio.push_back(x / y);
    }
    double a_median() const { return median(a); }
    double b_median() const { return median(b); }
    double ratio_median() const { return median(ratio); }
    double ratio_low() const { return ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end()); }
    double ratio_high() const { return ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end()); }
    size_t count() const { return ratio.size(); }
    // "1.08x (1.01-1.19, 11 pairs): 104.2 against 96.5"
    std::string summary() const {
        char line[160];
        std::snprintf(line, sizeof line, "%.3fx (%.3f-%.3f, %zu pairs): %.2f against %.2f", ratio_median(), ratio_low(),
                      ratio_high(), count(), a_median(), b_median());
        return line;
    }
};

template <class A, class B>
Pairs alternate(int pairs, A&& leg_a, B&& leg_b) {
    Pairs p;
    for (int i = 0; i < pairs; ++i) {
        double x = leg_a();
        double y = leg_b();
        p.add(x, y);
    }
    return p;
}

// A pair series as a benchmark's counters (NAME_ratio, NAME_ratio_lo, NAME_ratio_hi, NAME_ms,
// NAME_peer_ms), and as one line on standard error that a reader can take in at a glance.
template <class State>
void put_pairs(State& state, const std::string& name, const Pairs& p, const std::string& what = "") {
    state.counters[name + "_ratio"] = p.ratio_median();
    state.counters[name + "_ratio_lo"] = p.ratio_low();
    state.counters[name + "_ratio_hi"] = p.ratio_high();
    state.counters[name + "_ms"] = p.a_median();
    state.counters[name + "_peer_ms"] = p.b_median();
    std::fprintf(stderr, "%s%s%s: %s\n", what.c_str(), what.empty() ? "" : " ", name.c_str(), p.summary().c_str());
}

// MARNEL_BENCH_LOAD=N: N processes that spin on the CPUs this one may use while the benchmark
// runs, so that a figure can be taken at load as well as on a quiet machine. They end with this
// process however it ends (the kernel kills each as its parent goes).
class Load {
public:
    Load() {
        const char* s = std::getenv("MARNEL_BENCH_LOAD");
        const int n = s != nullptr ? std::atoi(s) : 0;
        const pid_t parent = ::getpid();
        for (int i = 0; i < n; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                for (unsigned long k = 0;; ++k) asm volatile("" : : "r"(k));
            }
            if (pid > 0) spinners_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : spinners_) ::kill(pid, SIGKILL);
        for (pid_t pid : spinners_)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    size_t spinners() const { return spinners_.size(); }

private:
    std::vector<pid_t> spinners_;
};

// Every benchmark that includes this runs beside the load MARNEL_BENCH_LOAD asks for.
inline const Load kLoad;

// What a stretch of this process's work touched: page faults of this process (minor: a page
// mapped afresh, most often new memory; major: one read from the disk) and of the children it
// waited for meanwhile, and the bytes it read through read calls (files and pipes).
struct Touched {
    double minor = 0, major = 0, child_minor = 0, child_major = 0, read_mb = 0;
};

class TouchMeter {
public:
    TouchMeter() : start_(now()) {}
    Touched since() const {
        Touched t = now();
        return Touched{t.minor - start_.minor, t.major - start_.major, t.child_minor - start_.child_minor,
                       t.child_major - start_.child_major, t.read_mb - start_.read_mb};
    }

private:
    static Touched now() {
        rusage self{}, kids{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_CHILDREN, &kids);
        Touched t{static_cast<double>(self.ru_minflt), static_cast<double>(self.ru_majflt),
                  static_cast<double>(kids.ru_minflt), static_cast<double>(kids.ru_majflt), 0};
        if (FILE* f = std::fopen("/proc/self/io", "r")) {
            char key[32];
            double v = 0;
            while (std::fscanf(f, "%31s %lf", key, &v) == 2)
                if (std::string(key) == "rchar:") t.read_mb = v / (1 << 20);
            std::fclose(f);
        }
        return t;
    }
    Touched start_;
};

// A child run to its end: wall time, peak resident memory and page faults (of it and the
// children it waited for), its standard output read and dropped as a caller takes an answer.
// They are taken by GNU time, which starts the program from a small process of its own: a child
// started straight from this process would count this process's memory as its own (the kernel
// keeps the peak of the memory a program replaces when it starts).
struct Measured {
    double ms = 0;
    double peak_mb = 0;
    double minor = 0, major = 0;
    bool ok = false;
};

inline Measured measure_child(const std::vector<std::string>& argv) {
    Measured m;
    char report[] = "/tmp/marnel-bench-peak-XXXXXX";
    int rfd = ::mkstemp(report);
    if (rfd < 0) return m;
    ::close(rfd);
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M %R %F", "-o", report, "--"};
    timed.insert(timed.end(), argv.begin(), argv.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::unlink(report);
        return m;
    }
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : timed) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    double t = now_ms();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::unlink(report);
        return m;
    }
    static char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    m.ms = now_ms() - t;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (FILE* f = std::fopen(report, "r")) {
        double kb = 0, minor = 0, major = 0;
        // GNU time writes a line about a failed program before the figures.
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "%lf %lf %lf", &kb, &minor, &major) == 3) {
                m.peak_mb = kb / 1024.0;
                m.minor = minor;
                m.major = major;
            }
        std::fclose(f);
    }
    ::unlink(report);
    return m;
}

}  // namespace bench_util
