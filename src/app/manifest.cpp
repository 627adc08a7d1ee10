#include "app/manifest.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace marnel::app::manifest {

const std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDYyNUE0NEUxMDJDOTM3QwpSV1I4a3l3UVRxUWxSalFncjBqS0NvWVFK"
    "c3IrYnA0cHhTUHJVTVZud2ozUXVLWHRodDlFRkpkcgo=";

namespace {

// A word character as Unicode regular expressions read \w: letters, marks, decimal digits,
// connector punctuation and the joiners.
bool is_word(UChar32 c) {
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

}  // namespace

bool opener_accepts(std::string_view target) {
    static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view p : kPrefixes) {
        if (target.substr(0, p.size()) != p) continue;
        const auto* s = reinterpret_cast<const uint8_t*>(target.data());
        int32_t len = static_cast<int32_t>(target.size());
        int32_t i = static_cast<int32_t>(p.size());
        if (i >= len) return false;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (!is_word(c)) return false;
        // One word character, then anything but a line break (a further word character
        // included) completes the match.
        if (i >= len) return false;
        UChar32 d;
        U8_NEXT(s, i, len, d);
        return d >= 0 && d != '\n';
    }
    return false;
}

}  // namespace marnel::app::manifest
