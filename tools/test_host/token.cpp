#include "token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace marnel::testhost {

std::string random_token() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source");
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool constant_time_equal(std::string_view expected, std::string_view candidate) {
    // Every byte of the expected token is looked at, whatever the candidate's length.
    volatile uint8_t diff = expected.size() == candidate.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        uint8_t c = i < candidate.size() ? static_cast<uint8_t>(candidate[i]) : 0;
        diff = diff | (static_cast<uint8_t>(expected[i]) ^ c);
    }
    return diff == 0 && !expected.empty();
}

}  // namespace marnel::testhost
