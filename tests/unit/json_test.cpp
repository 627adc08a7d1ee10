#include <gtest/gtest.h>

#include "support/json.hpp"

using namespace marnel;

namespace {

struct SyntaxCase {
    const char* text;
    const char* error;  // empty: parses
};

TEST(JsonText, SyntaxErrorsNameWhatAndWhere) {
    const SyntaxCase cases[] = {
        {"{\"a\":1}", ""},
        {"  [1, 2.5, -3, \"x\", true, false, null, {}]  \n", ""},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        {"[01]", "invalid number at line 1 column 3"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
    };
    for (const auto& c : cases) {
        auto r = json::parse_node(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(JsonText, KeepsDocumentOrderAndDuplicates) {
    auto r = json::parse_node("{\"b\":1,\"a\":2,\"b\":3}");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->members.size(), 3u);
    EXPECT_EQ(r->members[0].key, "b");
    EXPECT_EQ(r->members[1].key, "a");
    // As a value tree the later value counts and keys are sorted.
    auto v = json::parse_value("{\"b\":1,\"a\":2,\"b\":3}");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::compact(*v), "{\"a\":2,\"b\":3}");
}

TEST(JsonText, NumbersKeepTheirKind) {
    auto r = json::parse_node("[18446744073709551615, 18446744073709551616, -9223372036854775808, 80.0, -0]");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->items[0].kind, json::Node::Kind::UInt);
    EXPECT_EQ(r->items[1].kind, json::Node::Kind::Float);  // beyond 64 bits
    EXPECT_EQ(r->items[2].kind, json::Node::Kind::Int);
    EXPECT_EQ(r->items[3].kind, json::Node::Kind::Float);
    EXPECT_EQ(json::describe(r->items[3]), "floating point `80.0`");
    EXPECT_EQ(json::describe(r->items[1]), "floating point `18446744073709552000.0`");
}

TEST(JsonText, SurrogatePairsDecode) {
    auto r = json::parse_node("\"\\ud83d\\ude00 \\u00e9\"");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->s, "\xF0\x9F\x98\x80 \xC3\xA9");
}

// Half a surrogate pair, as the agent's runtime writes a text cut inside a character: its reader
// shows each half as U+FFFD and keeps the literal; the strict reader refuses it.
TEST(JsonText, TheAgentsReaderShowsHalfPairsAndKeepsTheirLiteral) {
    const std::string r = "\xEF\xBF\xBD", smile = "\xF0\x9F\x98\x80";
    const struct {
        std::string text, shown;
    } cases[] = {
        {R"("fix \ud83d")", "fix " + r},     {R"("\ude00")", r},
        {R"("\udc00\ud800")", r + r},        {R"("\ud800\ud83d\ude00")", r + smile},
        {R"("\uD83Dx\uDE00")", r + "x" + r}, {R"("\ud83d\u0041\\")", r + "A\\"},
        {R"("\ud83d\n")", r + "\n"},
    };
    for (const auto& c : cases) {
        auto n = json::parse_agent_node(c.text);
        ASSERT_TRUE(n.ok()) << c.text << ": " << n.error();
        EXPECT_EQ(n->s, c.shown) << c.text;
        EXPECT_EQ(n->raw, c.text);
        EXPECT_EQ(json::indented_sorted(*n), c.text);
        EXPECT_EQ(json::parse_agent_value(c.text).value(), json::Value(c.shown));
        EXPECT_FALSE(json::parse_node(c.text).ok()) << c.text;
    }
    auto pair = json::parse_agent_node(R"("\uD83D\uDE00 \u00e9")");
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->s, smile + " \xC3\xA9");
    EXPECT_EQ(pair->raw, "") << "a whole pair is written from its value";
    EXPECT_FALSE(json::parse_agent_node(R"("\ud83d\u12")").ok());
    EXPECT_FALSE(json::parse_agent_node(R"("\ud83d\uzzzz")").ok());

    auto keys = json::parse_agent_node(R"({"x\ud83d": 1, "x\uD83D": 2, "x\ude00": 3, "x\ufffd": 4})");
    ASSERT_TRUE(keys.ok());
    const auto& m = keys->members;
    EXPECT_EQ(m[0].key, "x" + r);
    EXPECT_EQ(m[0].key_raw, R"("x\ud83d")");
    EXPECT_TRUE(json::same_key(m[0], m[1]));
    EXPECT_FALSE(json::same_key(m[0], m[2]));
    EXPECT_FALSE(json::same_key(m[0], m[3]));
    EXPECT_EQ(m[3].key_raw, "");
}

// The general reader takes half a pair as the agent's runtime does, when its fast engine refuses it.
TEST(JsonText, TheGeneralReaderTakesHalfPairs) {
    EXPECT_EQ(json::parse_outside(R"({"a": "fix \ud83d"})"), json::Value({{"a", "fix \xEF\xBF\xBD"}}));
    EXPECT_TRUE(json::parse_outside(R"({"a": "fix \ud83d",})").is_discarded());
}

TEST(JsonWrite, IndentedAndCompactForms) {
    json::Ordered o = json::Ordered::object();
    o["z"] = json::Ordered::array();
    o["a"] = json::Ordered{{"k", "tab\there/\xC3\xA9\x01"}};
    o["e"] = json::Ordered::object();
    EXPECT_EQ(json::compact(o), "{\"z\":[],\"a\":{\"k\":\"tab\\there/\xC3\xA9\\u0001\"},\"e\":{}}");
    EXPECT_EQ(json::indented(o),
              "{\n  \"z\": [],\n  \"a\": {\n    \"k\": \"tab\\there/\xC3\xA9\\u0001\"\n  },\n  \"e\": {}\n}");
    // A value tree comes out with keys sorted by their bytes, nested ones included.
    json::Value v = json::Value::parse("{\"b\":{\"y\":1,\"x\":2},\"B\":0,\"a\":[{\"d\":1,\"c\":2}]}");
    EXPECT_EQ(json::compact(v), "{\"B\":0,\"a\":[{\"c\":2,\"d\":1}],\"b\":{\"x\":2,\"y\":1}}");
}

// One depth limit for every reader: the strict reader, the text check in front of the general
// reader, and the check of a value tree agree on where it lies.
// The reader of a few top-level members takes and refuses what the whole tree's reader does, with
// the same messages, and builds of the members asked for exactly what the whole tree holds.
TEST(JsonText, ReadingSomeMembersAgreesWithReadingTheWholeTree) {
    std::string deep;
    for (size_t i = 0; i < json::kMaxDepth; ++i) deep += "[";
    deep += std::string(json::kMaxDepth, ']');
    const std::string cases[] = {
        R"({"k": {"a": [1, 2.50, "x"]}, "other": {"h": [{"d": "p", "c": {}}]}})",
        R"({"other": 1, "k": 1, "k": {"b": 2}})",  // given twice: both, in order
        R"({"other": {"k": 1}})",                  // not at the top
        R"({"k\ud800": 1, "k": "\ud83d"})",        // a key with half a pair is no "k"
        R"({})",
        R"(  {"k": null}  )",
        R"([{"k": 1}, 2])",  // not an object: read whole
        R"("k")",
        R"({"other": [1, 2,], "k": 1})",
        R"({"other": {"x" 1}, "k": 1})",
        R"({"other": {x: 1}})",
        R"({"other": "a\qb"})",
        "{\"other\": \"\x01\"}",
        "{\"other\": \"\xFF\"}",
        R"({"other": [01]})",
        R"({"other": tru})",
        R"({"other": 1e400, "k": -1E+999})",
        R"({"other": 1 "k": 2})",
        R"({"k": 1,})",
        R"({"k": 1} x)",
        R"({"other": [1, 2)",
        R"({"other": "abc)",
        R"({"k": [1, 2)",
        "{\"other\": " + deep + "}",
        "{\"k\": " + deep + "}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        auto whole = json::parse_agent_node(text);
        auto some = json::parse_agent_members(text, {"k"});
        ASSERT_EQ(some.ok(), whole.ok()) << (whole ? some.error() : whole.error());
        if (!whole) {
            EXPECT_EQ(some.error(), whole.error());
            continue;
        }
        json::Node want = *whole;
        if (want.kind == json::Node::Kind::Object)
            std::erase_if(want.members, [](const json::Node::Member& m) { return m.key != "k" || !m.key_raw.empty(); });
        EXPECT_EQ(json::indented_sorted(*some), json::indented_sorted(want));
        ASSERT_EQ(some->members.size(), want.members.size());
        for (size_t i = 0; i < want.members.size(); ++i) {
            EXPECT_EQ(some->members[i].value.start, want.members[i].value.start);
            EXPECT_EQ(some->members[i].value.end, want.members[i].value.end);
            EXPECT_EQ(json::compact(json::to_value(some->members[i].value)),
                      json::compact(json::to_value(want.members[i].value)));
        }
    }
}

TEST(JsonDepth, EveryReaderStopsAtTheSameDepth) {
    using json::kMaxDepth;
    using json::Value;
    // Arrays or objects nested `depth` levels deep.
    auto nest = [](size_t depth, bool objects) {
        std::string t;
        for (size_t i = 1; i < depth; ++i) t += objects ? "{\"k\":" : "[";
        t += objects ? "{}" : "[]";
        for (size_t i = 1; i < depth; ++i) t += objects ? "}" : "]";
        return t;
    };
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        std::string ok = nest(kMaxDepth, objects), deep = nest(kMaxDepth + 1, objects);
        EXPECT_FALSE(json::text_deeper_than(ok));
        EXPECT_TRUE(json::text_deeper_than(deep));
        ASSERT_TRUE(json::parse_node(ok));
        auto refused = json::parse_node(deep);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << refused.error();
        Value v = json::parse_outside(ok);
        ASSERT_FALSE(v.is_discarded());
        EXPECT_FALSE(json::deeper_than(v));
        EXPECT_TRUE(json::deeper_than(Value::array({v})));
        EXPECT_TRUE(json::parse_outside(deep).is_discarded());
    }
    // Brackets inside strings, escaped quotes included, are not nesting.
    std::string in_string = "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]";
    EXPECT_FALSE(json::text_deeper_than(in_string));
    EXPECT_FALSE(json::parse_outside(in_string).is_discarded());
    // Far beyond the limit nothing recurses: refused, not a crash.
    EXPECT_TRUE(json::parse_outside(nest(1000000, false)).is_discarded());
    EXPECT_FALSE(json::parse_node(nest(1000000, false)));
}

}  // namespace
