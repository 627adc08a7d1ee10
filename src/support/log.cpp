/*
 * Writes one diagnostic line to standard error from borrowed pieces, and turns outside text into a
 * form fit for such a line. log_line passes its text on to log_parts, which gathers the pieces on
 * the stack without joining them. Neither escapes anything, so a caller with outside text runs it
 * through escape_for_log first, which does allocate.
 */
#include "support/log.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/utf.hpp"

namespace marnel {

void log_parts(std::initializer_list<std::string_view> parts) noexcept {
    constexpr size_t kMost = 8;
    // The extra slot keeps room for the newline even when eight parts are given.
    struct iovec iov[kMost + 1];
    int count = 0;
    for (std::string_view p : parts) {
        if (count == static_cast<int>(kMost)) break;
        iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    static const char newline = '\n';
    iov[count++] = {const_cast<char*>(&newline), 1};
    // One system call for the line, so lines of threads never interleave; a short write goes on
    // from where it stopped.
    struct iovec* at = iov;
    while (count > 0) {
        ssize_t n = ::writev(STDERR_FILENO, at, count);
        if (n <= 0) return;
        auto done = static_cast<size_t>(n);
        // With parts of 5 and 3 bytes and n = 6, the first entry is passed and the second moves on
        // by 1 byte. Empty entries are passed even when done is 0.
        while (count > 0 && done >= at->iov_len) {
            done -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
}

void log_line(std::string_view line) noexcept { log_parts({line}); }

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
        // A U+FFFD really present in the text is valid UTF-8 and is kept.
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
