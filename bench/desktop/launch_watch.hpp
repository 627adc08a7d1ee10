// Watches a window program's launch on an X display: when its window maps, the colours its page
// area shows from that moment on, and when the window first shows content (its first view has
// text at its middle: the band there stops being one flat colour), where in the window that
// first view shows anything, and how often it was seen without, or that the program ended
// before it did; and, after that, when the middle has settled. For the window benchmark and the
// first-frame window test.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace marnel::benchx {

// Where a window shows anything but its background: the smallest box (x0 y0 x1 y1, the last
// inclusive, relative to the window) holding every pixel of another colour than the one at the
// window's low point, in the window less kBoxEdge pixels at its sides and bottom and kBoxTop at
// its top (a window manager's frame, title bar and the menu bar). All -1 when there is none.
constexpr int kBoxTop = 60, kBoxEdge = 10;
struct Box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};

struct Launch {
    pid_t pid = 0;                       // the program, in a process group of its own; the caller ends it
    double map_ms = -1;                  // launch to the window's mapping
    double paint_ms = -1;                // launch to the page's first painted content
    std::vector<unsigned long> colours;  // page-area colours (0xRRGGBB) in the order they showed,
                                         // from the mapping until the content painted
    // The middle band's colours in the frame where content first showed, most pixels first.
    std::vector<std::pair<unsigned long, long>> band;
    // Looks at the mapped window that found its middle one flat colour, before content showed
    // there: a window whose first frame is its first view has none.
    long flat_looks = 0;
    bool ended = false;                  // the program ended (and was reaped) before its page painted
    int bx = 0, by = 0, bw = 0, bh = 0;  // the middle band on the screen
    int wx = 0, wy = 0, ww = 0, wh = 0;  // the window on the screen, as it mapped
    Box box;                             // where the first frame with content showed it
};

inline Box content_box(Display* x, const Launch& l, int top = kBoxTop, int edge = kBoxEdge) {
    Box b;
    int w = l.ww - 2 * edge, h = l.wh - top - edge;
    if (w <= 0 || h <= 0) return b;
    XImage* im = XGetImage(x, DefaultRootWindow(x), l.wx + edge, l.wy + top, w, h, AllPlanes, ZPixmap);
    if (!im) return b;
    unsigned long bg = XGetPixel(im, l.ww / 2 - edge, l.wh * 7 / 8 - top) & 0xffffff;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            if ((XGetPixel(im, i, j) & 0xffffff) == bg) continue;
            if (b.x0 < 0 || edge + i < b.x0) b.x0 = edge + i;
            if (edge + i > b.x1) b.x1 = edge + i;
            if (b.y0 < 0) b.y0 = top + j;
            b.y1 = top + j;
        }
    XDestroyImage(im);
    return b;
}

inline unsigned long pixel_at(Display* x, int px, int py) {
    XImage* im = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!im) return 0;
    unsigned long v = XGetPixel(im, 0, 0) & 0xffffff;
    XDestroyImage(im);
    return v;
}

// True when the band holds more than one colour; then, when asked, what it holds: each colour
// with its number of pixels, most first.
inline bool band_has_content(Display* x, int bx, int by, int bw, int bh,
                             std::vector<std::pair<unsigned long, long>>* held = nullptr) {
    XImage* im = XGetImage(x, DefaultRootWindow(x), bx, by, bw, bh, AllPlanes, ZPixmap);
    if (!im) return false;
    unsigned long first = XGetPixel(im, 0, 0) & 0xffffff;
    bool mixed = false;
    for (int j = 0; j < bh && !mixed; j += 2)
        for (int i = 0; i < bw; ++i)
            if ((XGetPixel(im, i, j) & 0xffffff) != first) {
                mixed = true;
                break;
            }
    if (mixed && held != nullptr) {
        std::map<unsigned long, long> n;
        for (int j = 0; j < bh; ++j)
            for (int i = 0; i < bw; ++i) ++n[XGetPixel(im, i, j) & 0xffffff];
        held->assign(n.begin(), n.end());
        std::stable_sort(held->begin(), held->end(), [](auto& a, auto& b) { return a.second > b.second; });
    }
    XDestroyImage(im);
    return mixed;
}

// Starts `program` with the given environment additions on `display` and follows it until the
// page painted, the program ended or `until` came. Top-level windows narrower than 400 px
// (tooltips, the program's own helpers) are not its window.
inline Launch watch_launch(Display* x, const std::string& display, const std::string& program,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    Launch out;
    Window root = DefaultRootWindow(x);
    // A window mapped for a moment (a helper of the toolkit's) may be gone when it is asked
    // about: Xlib's own handler would end this program on that error, which the look at its
    // attributes already takes as "not the window".
    auto* before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(x, root, SubstructureNotifyMask);
    XSync(x, True);  // events of earlier launches go
    auto t0 = Clock::now();
    pid_t p = fork();
    if (p == 0) {
        setpgid(0, 0);
        setenv("DISPLAY", display.c_str(), 1);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    setpgid(p, p);
    out.pid = p;
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    int px = 0, py = 0, bx = 0, by = 0, bw = 0, bh = 0;
    while (Clock::now() < until) {
        if (waitpid(p, nullptr, WNOHANG) == p) {
            out.ended = true;
            break;
        }
        while (out.map_ms < 0 && XPending(x)) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type != MapNotify) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(x, e.xmap.window, &a) || a.width < 400) continue;
            out.map_ms = ms();
            // The page fills the window below the menu bar: a point low in it that the first
            // view leaves empty, and a band across the middle where its title is.
            px = a.x + a.width / 2;
            py = a.y + a.height * 7 / 8;
            bw = std::min(400, a.width - 20);
            bh = 120;
            bx = a.x + (a.width - bw) / 2;
            by = a.y + a.height / 2 - bh / 2;
            out.bx = bx, out.by = by, out.bw = bw, out.bh = bh;
            out.wx = a.x, out.wy = a.y, out.ww = a.width, out.wh = a.height;
        }
        if (out.map_ms >= 0) {
            unsigned long v = pixel_at(x, px, py);
            if (out.colours.empty() || out.colours.back() != v) out.colours.push_back(v);
            if (band_has_content(x, bx, by, bw, bh, &out.band)) {
                out.paint_ms = ms();
                out.box = content_box(x, out);
                break;
            }
            ++out.flat_looks;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XSetErrorHandler(before);
    return out;
}

inline Launch watch_launch(Display* x, const std::string& display, const std::string& program,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return watch_launch(x, display, program, env, std::chrono::steady_clock::now() + limit);
}

// After a launch painted: until its middle band has shown the same pixels for `quiet` (the
// window's first view may give way to the page's, and that to the page's next), or `until`.
inline void wait_settled(Display* x, const Launch& l, std::chrono::milliseconds quiet,
                         std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    auto grab = [&] {
        std::vector<unsigned long> px;
        XImage* im = XGetImage(x, DefaultRootWindow(x), l.bx, l.by, l.bw, l.bh, AllPlanes, ZPixmap);
        if (!im) return px;
        for (int j = 0; j < l.bh; ++j)
            for (int i = 0; i < l.bw; ++i) px.push_back(XGetPixel(im, i, j) & 0xffffff);
        XDestroyImage(im);
        return px;
    };
    auto last = grab();
    auto since = Clock::now();
    while (Clock::now() < until && Clock::now() - since < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = grab();
        if (now != last) {
            last = std::move(now);
            since = Clock::now();
        }
    }
}

// Ends a launch's process group; a program that already ended was reaped by the watch.
inline void end_launch(pid_t p) {
    kill(-p, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        pid_t r = waitpid(p, nullptr, WNOHANG);
        if (r == p || r < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-p, SIGKILL);
    waitpid(p, nullptr, 0);
}

}  // namespace marnel::benchx
