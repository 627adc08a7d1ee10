/*
 * Checks how the skills catalogue is read from a web page, kept for a while per tab, and searched.
 * The parser tests feed text straight in; the others talk to a local HttpStub that records each
 * request head, so both the bytes sent and the number of requests can be compared. The fixture
 * replaces the clock with a variable, which lets a test age a stored list without waiting. Listing
 * and search have separate error wordings, and the tests pin their beginnings because callers see
 * that text.
 */
#include "commands/skills/catalogue.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "http_stub.hpp"

using namespace marnel::skills;
using marnel::testkit::HttpStub;
using marnel::testkit::StubReply;
using Clock = std::chrono::steady_clock;

namespace {

// Key order and the absence of spaces matter here: the page matcher accepts an object only in this
// exact form.
const char* kObj = R"({"source":"acme/tools","skillId":"lint","name":"Lint","installs":42})";

// The parts go in unescaped, so a case can plant a raw tab or a bad escape. The install count is
// text to allow numbers too large for any integer type.
std::string obj(const std::string& source, const std::string& id, const std::string& name,
                const std::string& installs) {
    return R"({"source":")" + source + R"(","skillId":")" + id + R"(","name":")" + name + R"(","installs":)" +
           installs + "}";
}

// Keeps order and duplicates, so one comparison checks both.
std::vector<std::string> ids(const std::vector<SkillsCatalogueEntry>& l) {
    std::vector<std::string> out;
    for (const auto& e : l) out.push_back(e.skillId);
    return out;
}

// The request line's target of a recorded head.
std::string target(const std::string& head) {
    // For "GET /?_rsc=1 HTTP/1.1" the target starts at 4, the second space is at 12, and the 8
    // characters between them are returned.
    size_t a = head.find(' ') + 1;
    return head.substr(a, head.find(' ', a) - a);
}

}  // namespace

// Parsing has two stages with an error each. Text that does not fit the pattern gives the "Could
// not find" message; text that fits but is not valid JSON, such as a raw tab in a value, gives
// "Failed to parse JSON". The number limit is a third matter: 18446744073709551615 is the largest
// unsigned 64-bit value, and one more drops just that entry while the rest of the list stands.
TEST(SkillsCatalogueParse, FindsTheLeftmostArrayOfFourKeyObjects) {
    const std::string no_data = "Could not find skills data in RSC response";
    struct Case {
        const char* label;
        std::string page;
        std::vector<std::string> ids;  // empty: the error below
        std::string error;
    } cases[] = {
        {"embedded in a page",
         "0:[\"$\",\"x\"]\n1:{\"skills\":[" + obj("a/b", "one", "One", "1") + "," + obj("a/b", "two", "Two", "2") +
             "]}\n",
         {"one", "two"},
         ""},
        {"an empty array never matches", "[]", {}, no_data},
        {"a fifth key", R"([{"source":"a","skillId":"b","name":"c","installs":1,"x":1}])", {}, no_data},
        {"keys in another order", R"([{"skillId":"b","source":"a","name":"c","installs":1}])", {}, no_data},
        {"a space after a colon", R"([{"source": "a","skillId":"b","name":"c","installs":1}])", {}, no_data},
        {"installs as text", R"([{"source":"a","skillId":"b","name":"c","installs":"1"}])", {}, no_data},
        {"only the first of two arrays",
         "[" + obj("a", "first", "F", "1") + "] [" + obj("a", "second", "S", "1") + "]",
         {"first"},
         ""},
        {"a later object that breaks the pattern ends the match before it",
         "[" + obj("a", "x", "X", "1") + "," + R"({"source":"a"}])",
         {},
         no_data},
        {"too many digits: that entry is left out",
         "[" + obj("a", "big", "B", "18446744073709551616") + "," + obj("a", "ok", "O", "18446744073709551615") + "]",
         {"ok"},
         ""},
        {"duplicates stay", "[" + std::string(kObj) + "," + kObj + "]", {"lint", "lint"}, ""},
        {"escapes decoded", "[" + obj("a", "caf\\u00e9", "n", "3") + "]", {"caf\xC3\xA9"}, ""},
        {"a raw control character is not JSON", "[" + obj("a", "x\ty", "n", "3") + "]", {}, "Failed to parse JSON: "},
        {"an invalid escape is not JSON", "[" + obj("a", "x\\qy", "n", "3") + "]", {}, "Failed to parse JSON: "},
        {"a value with a line break matches but is not JSON",
         "[" + obj("a", "x\ny", "n", "3") + "]",
         {},
         "Failed to parse JSON: "},
    };
    for (const auto& c : cases) {
        auto r = parse_skills_catalogue(c.page);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.label << ": " << r.error();
            EXPECT_EQ(ids(*r), c.ids) << c.label;
        } else {
            ASSERT_FALSE(r) << c.label;
            // Only the beginning is compared, as detail may follow the JSON prefix.
            EXPECT_TRUE(r.error().starts_with(c.error)) << c.label << ": " << r.error();
        }
    }
}

// The page carries neither installsYesterday nor change, yet both must appear in the output, with
// change written as 0.0 and not 0. The comparison is on text, so a reordered key fails it too.
TEST(SkillsCatalogueParse, EntriesCarryZeroYesterdayAndChangeAndWriteEveryKeyInOrder) {
    auto r = parse_skills_catalogue(std::string("[") + kObj + "]");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        marnel::json::compact(marnel::rec::to_ordered(*r)),
        R"([{"source":"acme/tools","skillId":"lint","name":"Lint","installs":42,"installsYesterday":0,"change":0.0}])");
}

TEST(SkillsCatalogueParse, AnUnterminatedArrayOfEightMegabytesIsRefused) {
    // Text from the network cannot make the matcher recurse or backtrack: the whole array is
    // scanned once and found unterminated. (Its time is measured in bench/.)
    std::string page = "[";
    while (page.size() < (8u << 20)) page += std::string(kObj) + ",";
    // Drops the last comma, so the text ends in a complete object and the closing bracket is the
    // one thing it lacks.
    page.pop_back();
    auto r = parse_skills_catalogue(page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not find skills data in RSC response");
}

// Member order matters: the stub's handler uses the counter and the page, and the catalogue needs
// the stub's address, so each is declared after what it depends on. Destruction runs the other
// way, which ends the stub before the data its handler reads. Tests change the page only between
// fetches.
class SkillsCatalogueClient : public ::testing::Test {
protected:
    // The catalogue reads this through the callback given to it below, so adding to it is how a
    // test lets time pass.
    Clock::time_point now = Clock::now();
    // Atomic because it is raised in the stub's handler and read in the test body.
    std::atomic<int> requests{0};
    std::string page = "<html>" + std::string("[") + kObj + "]";
    HttpStub stub{[this](const std::string&) {
        ++requests;
        return StubReply{200, "text/x-component", page};
    }};
    SkillsCatalogue cat{stub.base(), [this] { return now; }};
};

// A list is fresh for less than 300 s from its store, and reading it does not renew it. Had the
// read at 10 s restarted the count, the list would be only 290 s old at the last step and "lint"
// would still come back.
TEST_F(SkillsCatalogueClient, ListingIsFetchedOncePerTabWhileFresh) {
    auto first = cat.fetch("all");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(ids(*first), std::vector<std::string>{"lint"});
    ASSERT_EQ(requests, 1);
    const std::string head = stub.heads()[0];
    EXPECT_EQ(target(head), "/?_rsc=1");
    EXPECT_NE(head.find("User-Agent: Marnel/1.0\r\n"), std::string::npos);
    EXPECT_NE(head.find("RSC: 1\r\n"), std::string::npos);
    EXPECT_NE(head.find("Accept: text/x-component\r\n"), std::string::npos);

    // From here the server answers differently from the stored list, so the ids tell which of the
    // two was served.
    page = std::string("[") + obj("a", "changed", "C", "1") + "]";
    now += std::chrono::seconds(10);
    EXPECT_EQ(ids(*cat.fetch("all")), std::vector<std::string>{"lint"});
    now += std::chrono::milliseconds(289'999);  // 299.999 s after the store
    EXPECT_EQ(ids(*cat.fetch("all")), std::vector<std::string>{"lint"});
    EXPECT_EQ(requests, 1);

    now += std::chrono::milliseconds(1);  // 300 s
    EXPECT_EQ(ids(*cat.fetch("all")), std::vector<std::string>{"changed"});
    EXPECT_EQ(requests, 2);

    // Another tab has an entry of its own, fetched with the same request.
    EXPECT_EQ(ids(*cat.fetch("trending")), std::vector<std::string>{"changed"});
    EXPECT_EQ(requests, 3);
    // The tab name does not reach the server; it only selects the stored entry.
    EXPECT_EQ(target(stub.heads()[2]), "/?_rsc=1");
}

// Three requests are expected: the first fill, the refresh that fails at 400 s, and one more,
// because a failure is not remembered and the next call tries again.
TEST_F(SkillsCatalogueClient, AFailedFetchKeepsNothingAndAStaleListIsNotServed) {
    ASSERT_TRUE(cat.fetch("all"));
    now += std::chrono::seconds(400);
    page = "404 page, no array";  // any status: the body decides
    auto r = cat.fetch("all");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not find skills data in RSC response");
    r = cat.fetch("all");
    EXPECT_FALSE(r) << "the stale list is not served after a failed refresh";
    EXPECT_EQ(requests, 3);
}

TEST(SkillsCatalogueFailures, NoResponseAndABrokenBodyAreWordedApart) {
    int closed_port;
    {
        // The stub lives only in this block. Once it is destroyed nothing listens on its port,
        // which makes the connection fail without relying on a fixed port number being free.
        HttpStub gone([](const std::string&) { return StubReply{}; });
        closed_port = gone.port();
    }
    SkillsCatalogue nothing("http://127.0.0.1:" + std::to_string(closed_port));
    auto r = nothing.fetch("all");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to fetch quorvel: ")) << r.error();
    auto s = nothing.search("lint");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Failed to fetch quorvel API: ")) << s.error();

    // The body ends before the length the server announced.
    HttpStub cut([](const std::string&) {
        StubReply r;
        r.body = "[{\"source\"";
        // Ten bytes are sent against 1000 announced, so the transfer breaks off after the response
        // has begun.
        r.announced = 1000;
        return r;
    });
    SkillsCatalogue broken(cut.base());
    r = broken.fetch("all");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to read response: ")) << r.error();
    // The same broken body is worded differently here: search reports it as a parse failure, the
    // listing as a read failure.
    s = broken.search("lint");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Failed to parse API response: ")) << s.error();
}

// The two-unit minimum is counted in bytes, untrimmed: a single é is the bytes C3 A9 and passes,
// and so do two spaces. Letters, digits and -._~ stay as they are; other bytes become %XX, so a
// space is %20 and a plus sign %2B.
TEST(SkillsCatalogueSearch, QueriesAreEncodedByteByByteAndShortOnesSendNothing) {
    HttpStub stub([](const std::string&) { return StubReply{200, "application/json", R"({"skills":[]})"}; });
    SkillsCatalogue cat(stub.base());
    struct Case {
        std::string query, target;
    } cases[] = {
        {"\xC3\xA9", "/api/search?q=%C3%A9&limit=100"},
        {"  ", "/api/search?q=%20%20&limit=100"},
        {"a&b", "/api/search?q=a%26b&limit=100"},
        {"Az09-._~", "/api/search?q=Az09-._~&limit=100"},
        {"a+b=c/d", "/api/search?q=a%2Bb%3Dc%2Fd&limit=100"},
    };
    for (const auto& c : cases) ASSERT_TRUE(cat.search(c.query)) << c.query;
    auto heads = stub.heads();
    // Must hold before the loop, which pairs each recorded head with the case of the same index.
    ASSERT_EQ(heads.size(), std::size(cases));
    for (size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(target(heads[i]), cases[i].target);
        EXPECT_NE(heads[i].find("Accept: application/json\r\n"), std::string::npos);
        EXPECT_NE(heads[i].find("User-Agent: Marnel/1.0\r\n"), std::string::npos);
    }
    for (const char* q : {"", "a"}) {
        auto r = cat.search(q);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Query must be at least 2 characters");
    }
    EXPECT_EQ(stub.heads().size(), std::size(cases)) << "a short query makes no request";
}

// Search reads its answer as ordinary JSON, so unlike the page matcher it accepts extra keys and
// another key order. An entry needs a source and a whole, non-negative install count, or it is
// skipped without failing the rest. Valid JSON without a skills array counts as no results; only
// text that is not JSON is an error.
TEST(SkillsCatalogueSearch, AnswerShapes) {
    std::string body;
    // The handler holds the body by reference, so each round's assignment below changes what the
    // server sends.
    HttpStub stub([&](const std::string&) { return StubReply{200, "application/json", body}; });
    SkillsCatalogue cat(stub.base());
    struct Case {
        const char* label;
        std::string body;
        std::vector<std::string> ids;
        bool fails = false;
    } cases[] = {
        {"items in order, incomplete ones skipped",
         R"({"skills":[{"skillId":"a","name":"A","source":"s","installs":3,"extra":1},)"
         R"({"skillId":"neg","name":"N","source":"s","installs":-1},)"
         R"({"skillId":"frac","name":"F","source":"s","installs":1.5},)"
         R"({"skillId":"text","name":"T","source":"s","installs":"7"},)"
         R"({"skillId":"nosource","name":"X","installs":1},)"
         R"({"skillId":"b","name":"B","source":"s","installs":0}]})",
         {"a", "b"}},
        {"skills is a number", R"({"skills":5})", {}},
        {"no skills key", R"({"results":[]})", {}},
        {"a top-level array", R"([{"skillId":"a","name":"A","source":"s","installs":3}])", {}},
        {"an HTML error page", "<html>502</html>", {}, true},
        {"a byte-order mark is not JSON", "\xEF\xBB\xBF{\"skills\":[]}", {}, true},
    };
    for (const auto& c : cases) {
        body = c.body;
        // The query is the same in every round. An answer kept from the first would fail the
        // second case, which expects an empty list.
        auto r = cat.search("lint");
        if (c.fails) {
            ASSERT_FALSE(r) << c.label;
            EXPECT_TRUE(r.error().starts_with("Failed to parse API response: ")) << c.label << ": " << r.error();
        } else {
            ASSERT_TRUE(r) << c.label << ": " << r.error();
            EXPECT_EQ(ids(*r), c.ids) << c.label;
        }
    }
}
