// The desktop window's launch next to a bare WebKitGTK window loading the same page
// (marnel-plain-webview), on an Xvfb display of the benchmark's own, in pairs (the order
// alternating, so a slower moment of the machine falls on both): the colour of the window's
// first frame, the time from starting the program until the page first paints (its first view's
// title at the middle), and peak memory (the sum of the peak resident sizes of the program and
// its web processes once the page is up). Prints the medians and the median of the pairs'
// ratios. MARNEL_BENCH_SMALL=1 runs one pair.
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

#include "launch_watch.hpp"
#include "xvfb_display.hpp"

namespace fs = std::filesystem;

namespace {

std::string g_dir;       // the build folder with the programs
std::string g_display;   // ":N"
Display* g_x = nullptr;
pid_t g_xvfb = 0;

bool start_xvfb() {
    auto d = marnel::benchx::start_xvfb_display();
    if (!d) return false;
    if (!d->name.empty())
        for (int i = 0; i < 100 && !g_x; ++i) {
            g_x = XOpenDisplay(d->name.c_str());
            if (!g_x) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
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
    unsigned long first_colour = 0;  // the first colour the page area showed once mapped
};

Run run_once(const std::string& program, const fs::path& home) {
    auto l = marnel::benchx::watch_launch(g_x, g_display, program,
                                          {{"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()}});
    Run r;
    r.map_ms = l.map_ms;
    r.paint_ms = l.paint_ms;
    if (!l.colours.empty()) r.first_colour = l.colours.front();
    if (r.paint_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the page settle
        r.peak_mib = tree_peak_kib(l.pid) / 1024.0;
    }
    marnel::benchx::end_launch(l.pid);
    // The next launch starts on an empty screen.
    for (int i = 0; i < 100 && marnel::benchx::band_has_content(g_x, 400, 340, 400, 120); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main() {
    g_dir = fs::canonical("/proc/self/exe").parent_path().string();
    if (!start_xvfb()) {
        std::fprintf(stderr, "window_bench: no Xvfb display\n");
        return 1;
    }
    const char* small = std::getenv("MARNEL_BENCH_SMALL");
    int pairs = (small && *small == '1') ? 1 : 7;
    char tmpl[] = "/tmp/marnel-bench-home-XXXXXX";
    fs::path home = mkdtemp(tmpl);
    const std::string marnel = g_dir + "/marnel", plain = g_dir + "/marnel-plain-webview";
    // One launch of each first: the caches the web processes fill on a first start.
    run_once(marnel, home);
    run_once(plain, home);
    std::vector<double> mp, pp, mm, pm, mmap, pmap, ratios;
    std::map<unsigned long, int> marnel_first, plain_first;
    int failed = 0;
    for (int i = 0; i < pairs; ++i) {
        Run m, p;
        if (i % 2 == 0) {
            m = run_once(marnel, home);
            p = run_once(plain, home);
        } else {
            p = run_once(plain, home);
            m = run_once(marnel, home);
        }
        if (m.paint_ms < 0 || p.paint_ms < 0) {
            ++failed;
            continue;
        }
        std::printf("pair %d: marnel map %.0f ms, paint %.0f ms, first frame #%06lx; plain map %.0f ms, paint %.0f ms, first frame #%06lx; ratio %.2f\n",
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
    if (ratios.empty()) {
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
    if (failed) std::printf("%d pair(s) without a painted page\n", failed);
    XCloseDisplay(g_x);
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    return status;
}
