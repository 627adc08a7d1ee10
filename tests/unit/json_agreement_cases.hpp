// The inputs the agent's runtime may leave in its files, each with the one outcome every reader of
// those files must give: refused, or the value it reads (as json::compact writes that value), and
// what the writers give back when that differs from the value (a number's own text, half a
// surrogate pair's literal). A new kind of input is one more row here.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace marnel::testkit {

struct AgreementCase {
    const char* what;
    std::string text;                  // one JSON value
    std::optional<std::string> value;  // none: refused
    std::string kept = {};             // what the writers give back, when not written from the value
    // For bytes that are not UTF-8: the value a reader that decodes them lossily first reads.
    std::optional<std::string> lossy = std::nullopt;
};

// Arrays nested to `levels`.
inline std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

inline const std::string kFFFD = "\xEF\xBF\xBD";

// The rows. A reader that puts the value `around` levels deep (inside a line's object and its
// message) gets the depth rows nested that much less, so they sit at the limit for it too.
inline std::vector<AgreementCase> agreement_cases(size_t around = 0) {
    using json::kMaxDepth;
    const std::string big = [] {
        std::string s;
        for (int i = 0; i < 3 << 20; i += 64) s += std::string(61, 'x') + "\xC3\xA9\\n";
        return s;
    }();
    const std::string big_value = [] {
        std::string s;
        for (int i = 0; i < 3 << 20; i += 64) s += std::string(61, 'x') + "\xC3\xA9\n";
        return s;
    }();
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    return {
        // Escapes.
        {"every short escape", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {"unicode escapes", R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
        {"an unknown escape", R"("\q")", std::nullopt},
        {"a short unicode escape", R"("\u12")", std::nullopt},
        {"a unicode escape that is no number", R"("\uzzzz")", std::nullopt},
        {"an escape cut by the end", R"("\)", std::nullopt},
        // Numbers as the runtime writes them.
        {"zero", "0", "0"},
        {"an integer", "42", "42"},
        {"a negative integer", "-17", "-17"},
        {"the least 64-bit integer", "-9223372036854775808", "-9223372036854775808"},
        {"the largest 64-bit integer", "18446744073709551615", "18446744073709551615"},
        {"an integer beyond 64 bits", "18446744073709551616", "1.8446744073709552e+19", "18446744073709551616"},
        {"a long integer", "123456789012345678901234567890", "1.2345678901234568e+29",
         "123456789012345678901234567890"},
        {"a negative integer beyond 64 bits", "-98765432109876543210", "-9.876543210987654e+19",
         "-98765432109876543210"},
        {"minus zero", "-0", "-0.0", "-0"},
        {"a fraction", "0.5", "0.5"},
        {"a negative fraction", "-1.25", "-1.25"},
        {"an exponent", "1e2", "100.0", "1e2"},
        {"a negative exponent in capitals", "1E-2", "0.01", "1E-2"},
        {"a fraction with an exponent", "1.5e+3", "1500.0", "1.5e+3"},
        {"beyond a double's range", "1e400", "null", "1e400"},
        {"beyond a double's range, negative", "-1e400", "null", "-1e400"},
        {"below a double's least", "1e-400", "0.0", "1e-400"},
        {"a leading zero", "01", std::nullopt},
        {"a point with no digits after it", "1.", std::nullopt},
        {"a point with no digits before it", ".5", std::nullopt},
        {"a minus alone", "-", std::nullopt},
        {"an exponent with no digits", "1e", std::nullopt},
        {"a plus sign", "+1", std::nullopt},
        {"hexadecimal", "0x10", std::nullopt},
        {"NaN", "NaN", std::nullopt},
        {"Infinity", "Infinity", std::nullopt},
        // Half a surrogate pair shows as U+FFFD, and the writers give back its literal.
        {"a lone high half", R"("fix \ud83d")", "\"fix " + kFFFD + "\"", R"("fix \ud83d")"},
        {"a lone low half", R"("\ude00")", quoted(kFFFD), R"("\ude00")"},
        {"a pair the wrong way round", R"("\udc00\ud800")", quoted(kFFFD + kFFFD), R"("\udc00\ud800")"},
        {"a high half before a character", R"("\uD83Dx")", quoted(kFFFD + "x"), R"("\uD83Dx")"},
        {"a high half before another escape", R"("\ud83d\u0041\n")", quoted(kFFFD + "A\\n"), R"("\ud83d\u0041\n")"},
        {"a high half before a pair", R"("\ud800\ud83d\ude00")", quoted(kFFFD + "\xF0\x9F\x98\x80"),
         R"("\ud800\ud83d\ude00")"},
        {"halves on both sides of a character", R"("\uD83Dx\uDE00")", quoted(kFFFD + "x" + kFFFD),
         R"("\uD83Dx\uDE00")"},
        {"a high half before an escaped backslash", R"("\ud83d\u0041\\")", quoted(kFFFD + "A\\\\"),
         R"("\ud83d\u0041\\")"},
        {"a high half before a short escape", R"("\ud83d\n")", quoted(kFFFD + "\\n"), R"("\ud83d\n")"},
        {"a high half before raw UTF-8", "\"\\ud83d\xC3\xA9\"", quoted(kFFFD + "\xC3\xA9"), "\"\\ud83d\xC3\xA9\""},
        {"a high half at the end", R"("ab\ud83d")", quoted("ab" + kFFFD), R"("ab\ud83d")"},
        {"a lone half in a key", R"({"k\ud83d":1})", "{\"k" + kFFFD + "\":1}", "{\n  \"k\\ud83d\": 1\n}"},
        {"a reversed pair in a key", R"({"k\ude00\ud83d":1})", "{\"k" + kFFFD + kFFFD + "\":1}",
         "{\n  \"k\\ude00\\ud83d\": 1\n}"},
        {"a sound pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        // NUL, control characters and UTF-8.
        {"NUL as an escape", R"("a\u0000b")", R"("a\u0000b")"},
        {"NUL as a byte", std::string("\"a\0b\"", 5), std::nullopt},
        {"a raw tab", "\"a\tb\"", std::nullopt},
        {"a raw control character", "\"a\x01\"", std::nullopt},
        {"DEL, which is no control character to JSON", "\"a\x7F\"", "\"a\x7F\""},
        {"UTF-8", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a byte that is no UTF-8", "\"a\xFF\"", std::nullopt, "", quoted("a" + kFFFD)},
        {"a sequence cut short", "\"a\xC3\"", std::nullopt, "", quoted("a" + kFFFD)},
        {"a surrogate in UTF-8", "\"\xED\xA0\x80\"", std::nullopt, "", quoted(kFFFD + kFFFD + kFFFD)},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", std::nullopt, "", quoted(kFFFD + kFFFD + kFFFD + kFFFD)},
        {"an overlong form", "\"\xC0\xAF\"", std::nullopt, "", quoted(kFFFD + kFFFD)},
        {"a key that is no UTF-8", "{\"a\xFF\":1}", std::nullopt, "", "{\"a" + kFFFD + "\":1}"},
        // Structure.
        {"literals", "[true,false,null]", "[true,false,null]", "[\n  true,\n  false,\n  null\n]"},
        {"a literal cut short", "tru", std::nullopt},
        {"a literal in capitals", "True", std::nullopt},
        {"a key given twice: the later wins", R"({"a":1,"a":2})", R"({"a":2})", "{\n  \"a\": 2\n}"},
        {"white space around", " \t\r 1 ", "1"},
        {"a form feed is no white space", "\f1", std::nullopt},
        {"nothing", "", std::nullopt},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "1",
         std::nullopt},
        {"a trailing comma", "[1,]", std::nullopt},
        {"trailing characters", "1 x", std::nullopt},
        {"two values", R"("a" "b")", std::nullopt},
        {"a closing bracket too many", "{}}", std::nullopt},
        {"nesting at the limit", nested(kMaxDepth - around), nested(kMaxDepth - around)},
        {"nesting past the limit", nested(kMaxDepth - around + 1), std::nullopt},
        {"a string of megabytes", quoted(big), json::compact(json::Value(big_value))},
    };
}

}  // namespace marnel::testkit
