/*
 * Turns 32 random bytes into a token of 64 hex digits, and throws when no random bytes can be had.
 */
#include "token.hpp"

#include <stdexcept>

#include "support/secure_random.hpp"
#include "support/utf.hpp"

namespace marnel::testhost {

std::string random_token() {
    auto bytes = secure_random_bytes(32);
    if (!bytes) throw std::runtime_error("no random source: " + bytes.error());
    std::string out = utf::hex_lower(*bytes);
    wipe(*bytes);
    return out;
}

}  // namespace marnel::testhost
