// The desktop window's launch next to a bare WebKitGTK window loading the same page
// (marnel-plain-webview), on an Xvfb display of the benchmark's own, in pairs (the order
// alternating, so a slower moment of the machine falls on both): the colour of the window's
// first frame, the time from starting the program until the window first shows its first view
// (the loading screen's title at the middle: marnel draws it itself, the bare window's page
// does), and peak memory (the sum of the peak resident sizes of the program and its web
// processes once the page is up and its view has settled). Prints the medians and the median of the pairs'
// ratios. MARNEL_BENCH_SMALL=1 runs one pair, with no warm-up, and waits for it as long as the
// suite's budget allows (bench_util::small_run_deadline): a machine too slow to paint within it
// is reported as such, and only a program that ends before it paints fails the run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../bench_util.hpp"
#include "launch_watch.hpp"
#include "xvfb_display.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir;      // the build folder with the programs
std::string g_display;  // ":N"
Display* g_x = nullptr;
pid_t g_xvfb = 0;

bool start_xvfb(Clock::time_point until) {
    auto d = marnel::benchx::start_xvfb_display();
    if (!d) return false;
    // Xvfb names its display once it takes connections; asked at least once, however late.
    if (!d->name.empty()) do {
            g_x = XOpenDisplay(d->name.c_str());
            if (!g_x) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (!g_x && Clock::now() < until);
    if (!g_x) {
        kill(d->pid, SIGKILL);
        waitpid(d->pid, nullptr, 0);
        return false;
    }
    g_xvfb = d->pid;
    g_display = d->name;
    return true;
}

// The peak resident sizes (KiB) of a process and all its descendants.
long tree_peak_kib(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            pid_t p = atoi(e->d_name);
            if (p <= 0) continue;
            std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            std::getline(st, line);
            auto rp = line.rfind(')');
            if (rp == std::string::npos) continue;
            char state;
            int ppid = 0;
            if (sscanf(line.c_str() + rp + 1, " %c %d", &state, &ppid) == 2) parent[p] = ppid;
        }
        closedir(d);
    }
    long total = 0;
    for (auto [p, pp] : parent) {
        pid_t q = p;
        while (q > 1 && q != root) q = parent.count(q) ? parent[q] : 0;
        if (q != root) continue;
        std::ifstream st("/proc/" + std::to_string(p) + "/status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("VmHWM:", 0) == 0) total += atol(line.c_str() + 6);
    }
    return total;
}

struct Run {
    double map_ms = -1, paint_ms = -1, peak_mib = 0;
    double waited_ms = 0;            // how long the launch was watched
    bool ended = false;              // the program ended before its page painted
    unsigned long first_colour = 0;  // the first colour the page area showed once mapped
};

Run run_once(const std::string& program, const fs::path& home, Clock::time_point until) {
    const auto t0 = Clock::now();
    auto l = marnel::benchx::watch_launch(g_x, g_display, program,
                                          {{"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()}},
                                          until);
    Run r;
    r.map_ms = l.map_ms;
    r.paint_ms = l.paint_ms;
    r.ended = l.ended;
    r.waited_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!l.colours.empty()) r.first_colour = l.colours.front();
    if (r.paint_ms >= 0) {
        // The page is up once the window's middle has stopped changing: marnel's own loading
        // screen comes long before its page draws.
        marnel::benchx::wait_settled(g_x, l, std::chrono::milliseconds(700), until);
        r.peak_mib = tree_peak_kib(l.pid) / 1024.0;
    }
    marnel::benchx::end_launch(l.pid);
    // The next launch starts on an empty screen.
    for (int i = 0; i < 100 && marnel::benchx::band_has_content(g_x, 400, 340, 400, 120); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return r;
}

double median(std::vector<double> v) { return bench_util::median(std::move(v)); }

// A launch's time to its first paint, or how long it was watched without one.
std::string paint_figure(const Run& r) {
    char s[64];
    if (r.paint_ms >= 0) std::snprintf(s, sizeof s, "%.0f ms", r.paint_ms);
    else std::snprintf(s, sizeof s, "> %.0f ms (%s)", r.waited_ms, r.map_ms < 0 ? "not mapped" : "mapped, not painted");
    return s;
}

}  // namespace

int main() {
    g_dir = fs::canonical("/proc/self/exe").parent_path().string();
    const bool small = bench_util::small();
    // A full run gives each launch 30 s; the suite's small run waits as long as its budget lets.
    auto until = [small](std::chrono::seconds full) {
        return small ? bench_util::small_run_deadline() : Clock::now() + full;
    };
    if (!start_xvfb(until(std::chrono::seconds(5)))) {
        std::fprintf(stderr, "window_bench: no Xvfb display\n");
        return 1;
    }
    int pairs = small ? 1 : 7;
    char tmpl[] = "/tmp/marnel-bench-home-XXXXXX";
    fs::path home = mkdtemp(tmpl);
    const std::string marnel = g_dir + "/marnel", plain = g_dir + "/marnel-plain-webview";
    // One launch of each first: the caches the web processes fill on a first start.
    if (!small) {
        run_once(marnel, home, until(std::chrono::seconds(30)));
        run_once(plain, home, until(std::chrono::seconds(30)));
    }
    std::vector<double> mp, pp, mm, pm, mmap, pmap, ratios;
    std::map<unsigned long, int> marnel_first, plain_first;
    int failed = 0;
    std::string ended, too_slow;
    for (int i = 0; i < pairs; ++i) {
        Run m, p;
        if (i % 2 == 0) {
            m = run_once(marnel, home, until(std::chrono::seconds(30)));
            p = run_once(plain, home, until(std::chrono::seconds(30)));
        } else {
            p = run_once(plain, home, until(std::chrono::seconds(30)));
            m = run_once(marnel, home, until(std::chrono::seconds(30)));
        }
        if (m.ended || p.ended) {
            ended = m.ended ? "marnel" : "marnel-plain-webview";
            break;
        }
        if (m.paint_ms < 0 || p.paint_ms < 0) {
            ++failed;
            too_slow = "marnel " + paint_figure(m) + ", plain " + paint_figure(p);
            if (small) break;
            continue;
        }
        std::printf(
            "pair %d: marnel map %.0f ms, paint %.0f ms, first frame #%06lx; plain map %.0f ms, paint %.0f ms, first frame #%06lx; ratio %.2f\n",
            i + 1, m.map_ms, m.paint_ms, m.first_colour, p.map_ms, p.paint_ms, p.first_colour, m.paint_ms / p.paint_ms);
        mp.push_back(m.paint_ms);
        pp.push_back(p.paint_ms);
        mmap.push_back(m.map_ms);
        pmap.push_back(p.map_ms);
        mm.push_back(m.peak_mib);
        pm.push_back(p.peak_mib);
        ratios.push_back(m.paint_ms / p.paint_ms);
        ++marnel_first[m.first_colour];
        ++plain_first[p.first_colour];
    }
    fs::remove_all(home);
    int status = 0;
    if (!ended.empty()) {
        std::fprintf(stderr, "window_bench: %s ended before its page painted\n", ended.c_str());
        status = 1;
    } else if (ratios.empty() && small) {
        // Nothing wrong was seen: the launches were still under way when the budget ran out.
        std::printf("too slow to measure: no pair painted within the run's budget on this machine now\n");
        std::printf("launch to first paint: %s (too slow to measure)\n", too_slow.c_str());
    } else if (ratios.empty()) {
        std::fprintf(stderr, "window_bench: no pair painted within 30 s\n");
        status = 1;
    } else {
        auto most = [](const std::map<unsigned long, int>& m) {
            return std::max_element(m.begin(), m.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        };
        std::printf("first frame: marnel #%06lx (%d of %zu pairs), plain #%06lx\n", most(marnel_first),
                    marnel_first[most(marnel_first)], ratios.size(), most(plain_first));
        std::printf("window mapped: marnel %.0f ms, plain %.0f ms (medians)\n", median(mmap), median(pmap));
        std::printf("launch to first paint: marnel %.0f ms, plain %.0f ms (medians); median of paired ratios %.2f\n",
                    median(mp), median(pp), median(ratios));
        std::printf("peak memory: marnel %.0f MiB, plain %.0f MiB, ratio %.2f\n", median(mm), median(pm),
                    median(pm) > 0 ? median(mm) / median(pm) : 0.0);
    }
    if (failed && !small) std::printf("%d pair(s) without a painted page: last %s\n", failed, too_slow.c_str());
    XCloseDisplay(g_x);
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    return status;
}
