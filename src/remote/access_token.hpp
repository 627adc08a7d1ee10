// The remote server's access token: 43 characters of URL-safe base64 from 32 bytes of the
// system's secure random source, its SHA-256 digest as 64 lowercase hex digits, and the check of
// a presented token against that digest.
#pragma once
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace marnel::remote {

using RandomSource = Result<std::string> (*)(size_t n);

// Fails when the random source cannot be read; there is no weaker fall-back.
Result<std::string> generate_access_token(RandomSource source = nullptr);
std::string sha256_hex(std::string_view text);
// Compares the digests in constant time.
bool token_matches(std::string_view candidate, std::string_view digest);

}  // namespace marnel::remote
