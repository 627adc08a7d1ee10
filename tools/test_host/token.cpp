#include "token.hpp"

#include <stdexcept>

#include "support/secure_random.hpp"

namespace marnel::testhost {

std::string random_token() {
    auto bytes = secure_random_bytes(32);
    if (!bytes) throw std::runtime_error("no random source: " + bytes.error());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : *bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    wipe(*bytes);
    return out;
}

}  // namespace marnel::testhost
