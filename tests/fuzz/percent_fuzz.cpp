// The remote server decodes the path of every request it is sent: whatever the bytes, decoding
// answers, an escape never yields a refused byte, and what it answers encodes back to a text that
// decodes to it again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/percent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto plain = marnel::percent_decode(text, std::string_view("\0/", 2));
    if (plain) {
        // An escaped "/" or NUL is refused, so every one decoded was there as itself.
        for (const char c : {'/', '\0'}) {
            if (std::count(plain->begin(), plain->end(), c) != std::count(text.begin(), text.end(), c)) std::abort();
        }
        const auto again = marnel::percent_decode(marnel::percent_encode(*plain));
        if (!again || *again != *plain) std::abort();
    }
    return 0;
}
