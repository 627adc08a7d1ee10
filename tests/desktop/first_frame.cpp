// marnel-first-frame PROGRAM: starts PROGRAM on $DISPLAY with the environment it was given and
// prints, once the window first shows its view, four lines: the page area's colours from the
// window's mapping until then (#rrggbb, space-separated, in the order they showed), the colours
// of the band across the window's middle in that first frame with content (#rrggbb:pixels, most
// first), how many looks at the mapped window found that band one flat colour before then (0
// when the window's first frame was its view), and the window's size with the box where that
// frame shows anything but the background ("W H X0 Y0 X1 Y1", relative to the window, below its
// top 60 px and within 10 px of its other sides; -1 for none). Exit 1 when the window never
// mapped or never showed content within 60 s.
// marnel-first-frame --box X Y W H: the same last line for that area of the screen as it is now.
// For the first-frame window tests.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launch_watch.hpp"

namespace {

void print_box(const marnel::benchx::Launch& l, const marnel::benchx::Box& b) {
    std::printf("%d %d %d %d %d %d\n", l.ww, l.wh, b.x0, b.y0, b.x1, b.y1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    const bool box = argc == 6 && std::string(argv[1]) == "--box";
    if ((argc != 2 && !box) || display == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=:N marnel-first-frame PROGRAM | --box X Y W H\n");
        return 2;
    }
    Display* x = XOpenDisplay(display);
    if (x == nullptr) {
        std::fprintf(stderr, "marnel-first-frame: cannot open %s\n", display);
        return 1;
    }
    if (box) {
        marnel::benchx::Launch area;
        area.wx = std::atoi(argv[2]), area.wy = std::atoi(argv[3]);
        area.ww = std::atoi(argv[4]), area.wh = std::atoi(argv[5]);
        print_box(area, marnel::benchx::content_box(x, area));
        XCloseDisplay(x);
        return 0;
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
    print_box(l, l.box);
    return 0;
}
