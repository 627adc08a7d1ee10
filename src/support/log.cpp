#include "support/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/utf.hpp"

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

namespace {

bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string escape_for_log(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    char buf[16];
    while (i < text.size()) {
        size_t j = i;
        char32_t c = utf::next_char(text, j);
        bool bad = c == 0xFFFD && !utf::is_valid_utf8(text.substr(i, j - i));
        if (bad) {
            for (size_t k = i; k < j; ++k) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[k]));
                out += buf;
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (needs_escape(c)) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(text, i, j - i);
        }
        i = j;
    }
    return out;
}

}  // namespace marnel
