// Secrets: bytes from the system's secure random source, a comparison that takes as long for
// every candidate of a given length, and wiping a secret from memory before it is let go.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace marnel {

// `n` bytes from the kernel's random source (getrandom). A source that cannot be read is an
// error, never a fall-back to a weaker generator.
Result<std::string> secure_random_bytes(size_t n);

// Looks at every byte of `expected` whatever the candidate holds; an empty expected value
// matches nothing.
bool constant_time_equal(std::string_view expected, std::string_view candidate);

// Overwrites the text's bytes (in a way the compiler keeps) and empties it.
void wipe(std::string& secret);

}  // namespace marnel
