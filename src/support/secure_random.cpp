/*
 * Fills strings from getrandom, compares them by gathering differences instead of stopping at the
 * first, and erases them, as a fill that fails midway does with its partial bytes.
 */
#include "support/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/os_error.hpp"

namespace marnel {

Result<std::string> secure_random_bytes(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Kept before wipe, whose calls may change errno.
            int e = errno;
            wipe(out);
            return err(os_error_text(e));
        }
        got += static_cast<size_t>(r);
    }
    return out;
}

bool constant_time_equal(std::string_view expected, std::string_view candidate) {
    // Bits are only ORed in, so the 1 of a length mismatch lasts to the end.
    volatile uint8_t diff = expected.size() == candidate.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        uint8_t c = i < candidate.size() ? static_cast<uint8_t>(candidate[i]) : 0;
        diff = diff | (static_cast<uint8_t>(expected[i]) ^ c);
    }
    return diff == 0 && !expected.empty();
}

void wipe(std::string& secret) {
    // Must come before clear(), after which size() is 0 and nothing would be overwritten.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
    secret.shrink_to_fit();
}

}  // namespace marnel
