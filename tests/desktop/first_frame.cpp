// marnel-first-frame PROGRAM: starts PROGRAM on $DISPLAY with the environment it was given and
// prints, once the window first shows its view, three lines: the page area's colours from the
// window's mapping until then (#rrggbb, space-separated, in the order they showed), the colours
// of the band across the window's middle in that first frame with content (#rrggbb:pixels, most
// first), and how many looks at the mapped window found that band one flat colour before then
// (0 when the window's first frame was its view). Exit 1 when the window never mapped or never
// showed content within 60 s. For the first-frame window test.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launch_watch.hpp"

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (argc != 2 || display == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=:N marnel-first-frame PROGRAM\n");
        return 2;
    }
    Display* x = XOpenDisplay(display);
    if (x == nullptr) {
        std::fprintf(stderr, "marnel-first-frame: cannot open %s\n", display);
        return 1;
    }
    auto l = marnel::benchx::watch_launch(x, display, argv[1], {}, std::chrono::seconds(60));
    marnel::benchx::end_launch(l.pid);
    XCloseDisplay(x);
    if (l.map_ms < 0 || l.paint_ms < 0) {
        std::fprintf(stderr, "marnel-first-frame: %s\n",
                     l.map_ms < 0 ? "the window never mapped" : "the page never painted");
        return 1;
    }
    std::string line;
    for (unsigned long c : l.colours) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%06lx", c);
        if (!line.empty()) line += ' ';
        line += hex;
    }
    std::printf("%s\n", line.c_str());
    line.clear();
    for (auto [c, n] : l.band) {
        char item[40];
        std::snprintf(item, sizeof item, "#%06lx:%ld", c, n);
        if (!line.empty()) line += ' ';
        line += item;
    }
    std::printf("%s\n", line.c_str());
    std::printf("%ld\n", l.flat_looks);
    return 0;
}
