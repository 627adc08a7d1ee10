// Records written as compact JSON text straight from their fields, against the tree writer.
#include "support/record_text.hpp"

#include <gtest/gtest.h>

using namespace marnel;

namespace {

// Checks that two ways of writing the same data give the same bytes: records written directly
// against records first turned into a JSON tree, and a string escaped in two pieces against the
// same string quoted whole. Inner and Outer exist to cover the field kinds: required, optional,
// numbers of several widths, a free JSON value, and lists of texts and of nested records. The
// tree's text is the expected value throughout, so a failure means that the two writers disagree.
struct Inner {
    std::string name;
    std::optional<uint32_t> count;

    static constexpr std::string_view record_name = "Inner";
    static constexpr size_t array_len = 0;
    static auto fields() { return std::make_tuple(rec::req("name", &Inner::name), rec::opt("count", &Inner::count)); }
};

struct Outer {
    std::string text;
    std::optional<std::string> maybe;
    bool flag = false;
    uint16_t small = 0;
    uint64_t big = 0;
    double ratio = 0;  // no direct form: written through its tree
    json::Value free = nullptr;
    std::vector<std::string> words;
    std::vector<Inner> inner;

    static constexpr std::string_view record_name = "Outer";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using O = Outer;
        return std::make_tuple(rec::req("text", &O::text), rec::opt("maybe", &O::maybe), rec::req("flag", &O::flag),
                               rec::req("small", &O::small), rec::req("big", &O::big), rec::req("ratio", &O::ratio),
                               rec::req("free", &O::free), rec::req("words", &O::words), rec::req("inner", &O::inner));
    }
};

// 128 bytes, from NUL to 0x7f, so the control characters, the quote and the backslash are all met
// in one string.
std::string every_ascii_byte() {
    std::string s;
    for (int c = 0; c < 0x80; ++c) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace

TEST(RecordText, SameBytesAsTheTreeWriter) {
    // Escapes stand at the start, in the middle and at the end of plain runs of differing length.
    // The text with \x80 is written as two literals because a following "b" would be read as one
    // more hex digit. The NUL text gives its length, 10, since a plain literal would end at the
    // NUL.
    const std::string texts[] = {"", "plain", every_ascii_byte(), "\"\\/",
                                 "tab\tin the middle of a longer run of plain text, quote\" at 37",
                                 "12345678\n12345678\"1234567\\", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 and text after",
                                 // Not UTF-8: each written as the tree writer replaces it.
                                 "\xff", "ab\xc3", "\xe2\x82 tail", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf",
                                 "a\x80"
                                 "b\"\x01",
                                 std::string("nul\0inside", 10)};
    for (const auto& t : texts) {
        Outer o;
        o.text = t;
        o.words = {t, "w", t};
        o.inner = {{t, std::nullopt}, {"n", 7}};
        EXPECT_EQ(rec::compact_text(o), json::compact(rec::to_ordered(o))) << t;
        // The first comparison left the optional text absent and the numbers at zero; this one
        // fills every field, with both integers at the top of their range.
        o.maybe = t;
        o.flag = true;
        o.small = 65535;
        o.big = 18446744073709551615ull;
        o.ratio = 0.1;
        o.free = json::Value{{"b", 1}, {"a", {t, nullptr}}};
        EXPECT_EQ(rec::compact_text(o), json::compact(rec::to_ordered(o))) << t;
    }
    EXPECT_EQ(rec::compact_text(std::vector<Inner>{}), "[]");
}

// A UTF-8 text quoted piece by piece, cut anywhere between characters, is the tree writer's
// quoted text; its size is told before it is written.
TEST(RecordText, PiecesQuoteAsTheTreeWriterQuotesTheWhole) {
    const std::string texts[] = {"",
                                 "plain",
                                 every_ascii_byte(),
                                 "\"\\/",
                                 "12345678\n12345678\"1234567\\\x7f",
                                 "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 and text after",
                                 std::string("nul\0inside", 10)};
    for (const auto& t : texts) {
        // Cuts at the start and at the end leave one piece empty, which must add nothing. The
        // middle cut is moved forward over continuation bytes (10xxxxxx), because half a character
        // would be invalid UTF-8 in either piece.
        for (size_t cut : {size_t{0}, t.size() / 2, t.size()}) {
            while (cut < t.size() && (static_cast<unsigned char>(t[cut]) & 0xc0) == 0x80) ++cut;
            const std::string_view a = std::string_view(t).substr(0, cut), b = std::string_view(t).substr(cut);
            std::string out = "\"";
            rec::text::append_escaped(out, a);
            rec::text::append_escaped(out, b);
            out += '"';
            EXPECT_EQ(out, json::compact(json::Value(t))) << t;
            // The 2 stands for the surrounding quotes, which the escaping functions leave to their
            // caller.
            EXPECT_EQ(rec::text::escaped_size(a) + rec::text::escaped_size(b) + 2, out.size()) << t;
        }
    }
}
