#include "support/log.hpp"

#include <unistd.h>

#include <string>

namespace marnel {

void log_line(std::string_view line) {
    std::string buf(line);
    buf.push_back('\n');
    const char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace marnel
