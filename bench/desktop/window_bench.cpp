// Time to first paint and peak memory of the desktop window, next to a bare WebKitGTK window
// loading the same page (marnel-plain-webview), on an Xvfb display of the benchmark's own.
// First paint: from starting the program until the page's background (#1a1a1a, or #f5f5f5
// once the page has taken the light theme) shows on screen inside the window. Peak memory: the sum of the peak resident sizes of the program
// and its web processes once the page is up. MARNEL_BENCH_SMALL=1 runs one launch each.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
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

#include "xvfb_display.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string g_dir;       // the build folder with the programs
std::string g_display;   // ":N"
Display* g_x = nullptr;
pid_t g_xvfb = 0;
std::map<std::string, std::vector<double>> g_ms, g_mib;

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

bool page_colour(unsigned long v) { return v == 0x1a1a1a || v == 0xf5f5f5; }

unsigned long pixel(int x, int y) {
    XImage* im = XGetImage(g_x, DefaultRootWindow(g_x), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!im) return 0;
    unsigned long v = XGetPixel(im, 0, 0) & 0xffffff;
    XDestroyImage(im);
    return v;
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

struct Launch {
    double first_paint_ms = -1;
    double peak_mib = 0;
};

Launch launch(const std::string& program, const fs::path& home) {
    Launch out;
    while (page_colour(pixel(600, 400))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t0 = Clock::now();
    pid_t p = fork();
    if (p == 0) {
        setpgid(0, 0);
        setenv("DISPLAY", g_display.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        int null = open("/dev/null", 2);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    setpgid(p, p);
    auto deadline = t0 + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (page_colour(pixel(600, 400))) {
            out.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the page settle
    out.peak_mib = tree_peak_kib(p) / 1024.0;
    kill(-p, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(-p, SIGKILL);
    waitpid(p, nullptr, 0);
    return out;
}

void BM_Window(benchmark::State& state, const char* name, const char* binary) {
    char tmpl[] = "/tmp/marnel-bench-home-XXXXXX";
    fs::path home = mkdtemp(tmpl);
    std::string program = g_dir + "/" + binary;
    for (auto _ : state) {
        Launch l = launch(program, home);
        if (l.first_paint_ms < 0) {
            state.SkipWithError("no first paint within 30 s");
            break;
        }
        state.SetIterationTime(l.first_paint_ms / 1000.0);
        g_ms[name].push_back(l.first_paint_ms);
        g_mib[name].push_back(l.peak_mib);
        state.counters["peak_MiB"] = l.peak_mib;
    }
    fs::remove_all(home);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    g_dir = fs::canonical("/proc/self/exe").parent_path().string();
    if (!start_xvfb()) {
        std::fprintf(stderr, "window_bench: no Xvfb display\n");
        return 1;
    }
    const char* small = std::getenv("MARNEL_BENCH_SMALL");
    int rounds = (small && *small == '1') ? 1 : 6;
    benchmark::RegisterBenchmark("window/marnel", BM_Window, "marnel", "marnel")->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("window/plain_webkitgtk", BM_Window, "plain", "marnel-plain-webview")->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double tm = median(g_ms["marnel"]), tp = median(g_ms["plain"]);
    double mm = median(g_mib["marnel"]), mp = median(g_mib["plain"]);
    if (tp > 0 && mp > 0)
        std::printf("first paint: marnel %.0f ms, plain %.0f ms, ratio %.2f; peak memory: marnel %.0f MiB, plain %.0f MiB, ratio %.2f\n",
                    tm, tp, tm / tp, mm, mp, mm / mp);
    XCloseDisplay(g_x);
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    return 0;
}
