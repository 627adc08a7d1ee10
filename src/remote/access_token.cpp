/*
 * Makes random access tokens and checks a presented one by hashing it and comparing digests, so
 * the check needs the stored digest and not the token.
 */
#include "remote/access_token.hpp"

#include <openssl/sha.h>

#include "support/base64.hpp"
#include "support/secure_random.hpp"
#include "support/utf.hpp"

namespace marnel::remote {

Result<std::string> generate_access_token(RandomSource source) {
    auto bytes = source ? source(32) : secure_random_bytes(32);
    if (!bytes) return std::move(bytes).take_error();
    // Any other length is refused, so a short answer cannot become a weaker token; the raw bytes
    // are wiped on this path as well.
    if (bytes->size() != 32) {
        wipe(*bytes);
        return err("the random source gave too few bytes");
    }
    std::string token = base64url_nopad(*bytes);
    wipe(*bytes);
    return token;
}

std::string sha256_hex(std::string_view text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return utf::hex_lower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

bool token_matches(std::string_view candidate, std::string_view digest) {
    return constant_time_equal(digest, sha256_hex(candidate));
}

}  // namespace marnel::remote
