// An Xvfb server for a desktop benchmark. Xvfb picks a free display itself (-displayfd) and
// names it on a pipe, so benchmarks and tests starting displays at the same moment never share
// one. It never resets when its last client leaves: a program started during a reset cannot
// open the display.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace marnel::benchx {

struct XvfbDisplay {
    pid_t pid = 0;
    std::string name;  // ":N"
};

// Starts Xvfb (1600x1000, 24 bit); none when it did not come up. The caller ends it.
inline std::optional<XvfbDisplay> start_xvfb_display() {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t p = fork();
    if (p < 0) return std::nullopt;
    if (p == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string n;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') n += c;
    close(fds[0]);
    if (n.empty()) return XvfbDisplay{p, ""};
    return XvfbDisplay{p, ":" + n};
}

}  // namespace marnel::benchx
