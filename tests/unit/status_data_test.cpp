/*
 * Checks the status document and the statuses saved per session against real files in a temporary
 * home. The tests plant or save a file, then read it back through the functions under test. Two
 * kinds of answer are kept apart: a file that does not exist is a success holding null, while
 * bytes that cannot be read, text that cannot be parsed and an id that is refused are errors. The
 * status document is read leniently, a saved session strictly.
 */
#include "commands/hooks/status_data.hpp"

#include <gtest/gtest.h>

#include <new>

#include "hookbridge_home.hpp"
#include "resource_use.hpp"

namespace fs = std::filesystem;
namespace sd = marnel::hooks::status_data;
using marnel::json::Value;

namespace {

class StatusData : public marnel::testing::TempHome {
protected:
    fs::path status() const { return data() / "status-data.json"; }
};

TEST_F(StatusData, MissingFileIsNullUntilThePathIsAsked) {
    auto v = sd::read_status_data();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->is_null());
    auto p = sd::get_status_data_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, status().string());
    EXPECT_EQ(read(status()), "");
    EXPECT_TRUE(sd::read_status_data()->is_null());
}

TEST_F(StatusData, ReadsTheFirstDocumentItCan) {
    struct Case {
        std::string text;
        const char* want;  // JSON text, "null" for no document
    };
    // Reading stops at the end of the first complete value, so `{"a":1}{"a":2}` gives a = 1
    // whatever follows. Braces and escaped quotes inside a string do not end it. Text cut short,
    // or with something other than blanks or a byte-order mark in front, gives null and no error.
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"model\":{\"id\":\"m\"}}\n", R"({"model":{"id":"m"}})"},
        {"{\"a\":1}{\"a\":2}", R"({"a":1})"},
        {"{\"a\":1}\n{\"a\":2}\n", R"({"a":1})"},
        {"{\"a\":{\"b\":", "null"},
        {"x{\"a\":1}", "null"},
        {"[1,2]", "[1,2]"},
        {"\"text\"", "\"text\""},
        {"42", "42"},
        {"{\"s\":\"}\"} trailing", R"({"s":"}"})"},
        {"{\"s\":\"a\\\"}\"} {", R"({"s":"a\"}"})"},
        {" \n\t", "null"},
    };
    for (const auto& c : cases) {
        write(status(), c.text);
        auto v = sd::read_status_data();
        ASSERT_TRUE(v) << c.text;
        // Parsing "null" gives a null value, so the rows without a document go through the same
        // comparison as the others.
        EXPECT_EQ(*v, Value::parse(c.want)) << c.text;
    }
    // The byte 0xFF never occurs in UTF-8. Within an otherwise complete object it is an error, not
    // the null that cut-off text gives.
    write(status(), "{\"a\":\"\xFF\"}");
    auto bad = sd::read_status_data();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Failed to read status data: "));
}

TEST_F(StatusData, SavedStatusComesBackAndIsWrittenSortedAndIndented) {
    Value doc = Value::parse(R"({"z":1,"a":{"y":[true,null],"b":"x"}})");
    ASSERT_TRUE(sd::save_session_status("abc-123", doc));
    EXPECT_EQ(read(data() / "sessions" / "abc-123.json"),
              "{\n  \"a\": {\n    \"b\": \"x\",\n    \"y\": [\n      true,\n      null\n    ]\n  },\n  \"z\": 1\n}");
    auto back = sd::load_session_status("abc-123");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);

    ASSERT_TRUE(sd::save_session_status("n", nullptr));
    EXPECT_EQ(read(data() / "sessions" / "n.json"), "null");
    EXPECT_TRUE(sd::load_session_status("n")->is_null());
}

// Nested as deeply as the reader takes, a status goes round; one level deeper is refused when
// saved, since it could never be loaded.
TEST_F(StatusData, WhatSaveTakesLoadReads) {
    auto nested = [](size_t depth) {
        Value v = Value::array();
        // Each turn wraps the array so far in one more: depth 1 is `[]` with no turn, depth 3 is
        // `[[[]]]` after two.
        for (size_t i = 1; i < depth; ++i) v = Value::array({std::move(v)});
        return v;
    };
    ASSERT_TRUE(sd::save_session_status("deep", nested(marnel::json::kMaxDepth)));
    auto back = sd::load_session_status("deep");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, nested(marnel::json::kMaxDepth));

    auto s = sd::save_session_status("deeper", nested(marnel::json::kMaxDepth + 1));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Failed to serialize session status: recursion limit exceeded");
    EXPECT_FALSE(fs::exists(data() / "sessions" / "deeper.json"));
}

// A status whose text the memory left cannot hold is the call's "Out of memory" (the wrapper's
// answer for a failed allocation), not a failure to serialize, and nothing is written.
TEST_F(StatusData, MemoryThatRunsOutWhileSavingIsNoSerializingFailure) {
    // Built before the limit is set, so the allocation that fails is one made during the save. The
    // inner scope ends the limit before the load below.
    const Value data = {{"note", std::string(size_t{64} << 20, 'x')}};
    {
        marnel::fixtures::AddressSpaceLimit limit(size_t{16} << 20);
        EXPECT_THROW((void)sd::save_session_status("s", data), std::bad_alloc);
    }
    EXPECT_TRUE(sd::load_session_status("s")->is_null());
}

TEST_F(StatusData, NeverSavedIsNullAndCreatesNothing) {
    auto v = sd::load_session_status("never");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->is_null());
    EXPECT_FALSE(fs::exists(data() / "sessions"));
}

// The same three bytes that are skipped in front of the status document are a parse error here.
TEST_F(StatusData, ASavedFileWithAByteOrderMarkDoesNotParse) {
    write(data() / "sessions" / "bom.json", "\xEF\xBB\xBF{}");
    auto v = sd::load_session_status("bom");
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().starts_with("Failed to parse session status: ")) << v.error();
}

TEST_F(StatusData, SessionIdsMustBePlainFileNames) {
    // A real file one folder above the sessions: the id `../secret` would reach it if it were
    // joined to the path unchecked.
    write(data() / "secret.json", "{\"k\":1}");
    // The last id is built with its length, 3, because a plain literal would end at the zero byte
    // and become the acceptable id `a`.
    for (const std::string& id :
         std::vector<std::string>{"", ".", "..", "../secret", "a/b", "a\\b", "c:x", std::string("a\0b", 3)}) {
        EXPECT_FALSE(sd::save_session_status(id, Value{{"x", 1}})) << id;
        EXPECT_FALSE(sd::load_session_status(id)) << id;
    }
    EXPECT_FALSE(fs::exists(data() / "sessions"));
    EXPECT_EQ(read(data() / "secret.json"), "{\"k\":1}");
}

}  // namespace
