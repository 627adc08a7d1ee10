/*
 * Walks the name one code point at a time and refuses it at the first one outside the allowed set,
 * or when it is empty.
 */
#include "app/event_names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace marnel::app {

bool is_deliverable_event_name(std::string_view name) {
    if (name.empty()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    int32_t len = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        // The macro moves i past the code point itself, so each continue below still makes
        // progress.
        U8_NEXT(s, i, len, c);
        if (c < 0) return false;  // not UTF-8
        if (c == '-' || c == '/' || c == ':' || c == '_') continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
        int8_t t = u_charType(c);
        if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) continue;
        return false;
    }
    return true;
}

}  // namespace marnel::app
