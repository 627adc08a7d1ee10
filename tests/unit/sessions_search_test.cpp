// search_sessions: candidates, order, limit, both modes; the match scan against a plain
// line-by-line reading; snippets.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <random>

#include "commands/sessions/long_scan.hpp"
#include "commands/sessions/scan.hpp"
#include "commands/sessions/sessions.hpp"
#include "sessions_fixture.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

using namespace marnel;
using namespace marnel::sessions;
using namespace marnel::fixtures;

namespace {

// These tests run search_sessions over transcripts written into a test store and check which
// sessions come back, in what order, and with which matches. Below that level they check the
// pieces the search relies on: snippet cutting, the lower-casing rules, and the scanner that reads
// a transcript in chunks. The scanner is held to plain_scan, a slow reading that parses each line
// whole, and expect_same compares the two outcomes. RandomTranscripts feeds both with generated
// lines from a fixed seed. The streamed tests also shrink the read size so that characters and
// escapes fall across read ends.
std::vector<std::string> cat_lines(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SearchTest : public SessionStoreTest {
protected:
    // Gathers the results in the order the callback receives them, so the tests can check order as
    // well as content. An error status is recorded as a failure, but what arrived before it is
    // still returned.
    std::vector<SessionSearchResult> search(const std::optional<std::string>& q, uint64_t limit = 20) {
        std::vector<SessionSearchResult> got;
        Status s = search_sessions(q, limit, [&](const SessionSearchResult& r) { got.push_back(r); });
        EXPECT_TRUE(s) << s.error();
        return got;
    }
};

// A send that fails (the page went away, memory ran out) ends the search with that failure once
// the search's threads have stopped; nothing is left running or half torn down.
TEST_F(SearchTest, AFailingSendEndsTheSearchWithItsFailure) {
    for (int i = 0; i < 40; ++i) home.session("-a", "a" + std::to_string(i), "p", 1000 + i, "reply");
    int sent = 0;
    // Calls search_sessions directly because the callback itself has to throw, which the search()
    // helper's callback does not do on purpose.
    EXPECT_THROW(search_sessions(std::nullopt, 100,
                                 [&](const SessionSearchResult&) {
                                     if (++sent == 2) throw std::runtime_error("page gone");
                                 }),
                 std::runtime_error);
    // The count stays at 2 although 40 sessions were there to send: the callback is not called
    // again after it has thrown.
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(search(std::nullopt, 100).size(), 40u) << "a later search still works";
}

TEST_F(SearchTest, CandidatesAndOrder) {
    // a0 to a29 get the times 1000, 1002, up to 1058, which leaves the odd second 1001 free for b0
    // to fall between two of them.
    for (int i = 0; i < 30; ++i)
        home.session("-a", "a" + std::to_string(i), "p", 1000 + 2 * i, "reply a" + std::to_string(i));
    home.session("-b", "b0", "p", 1001);
    // The files that must be skipped are dated 5000 and 6000, newer than the real sessions. If one
    // were accepted it would come first in the listing, and if one merely used up a place the
    // default limit would return fewer than 20.
    home.file("-b", "agent-x.jsonl", {line::user("x", "p")}, 5000);
    home.file("-b", "upper.JSONL", {line::user("x", "p")}, 5000);
    home.file("-b", "nosid.jsonl", {R"({"type":"user","message":{"content":"p"}})"}, 5000);
    home.file("-b", "noprompt.jsonl", {R"({"sessionId":"n","type":"assistant"})"}, 5000);
    for (const char* skipped : {"-private-tmp-x", "-home-tmp-x", "-var-folders-x"})
        home.session(skipped, "t", "p", 6000);

    // A query of blanks behaves like no query: sessions are listed with a match count of 0 and no
    // matches.
    auto listing = search(std::string("   "));
    ASSERT_EQ(listing.size(), 20u);  // the default limit; skipped files use none of it
    EXPECT_EQ(listing[0].id, "a29");
    EXPECT_EQ(listing[0].lastMessage, "reply a29");
    EXPECT_EQ(listing[0].matchCount, 0u);
    EXPECT_TRUE(listing[0].matches.empty());
    EXPECT_EQ(listing[0].projectPath, "/a");
    for (size_t i = 1; i < listing.size(); ++i) EXPECT_GE(listing[i - 1].updatedAt, listing[i].updatedAt);

    auto few = search(std::nullopt, 3);
    EXPECT_EQ(ids(few), (std::vector<std::string>{"a29", "a28", "a27"}));
    EXPECT_TRUE(search(std::string("p"), 0).empty());
    // Thirty sessions in -a and one in -b have the prompt "p". The skipped files hold a "p" too,
    // so a larger number would mean one of them got in.
    EXPECT_EQ(search(std::string("p"), 100).size(), 31u);

    // b0 sits between a0 (1000) and a1 (1002).
    auto all = search(std::nullopt, 100);
    ASSERT_EQ(all.size(), 31u);
    EXPECT_EQ(all[29].id, "b0");
    EXPECT_EQ(all[30].id, "a0");
}

TEST_F(SearchTest, MissingProjectsAndResultForm) {
    // A missing projects folder is an empty result and not an error, since search() also expects a
    // good status.
    fs::remove_all(home.projects());
    EXPECT_TRUE(search(std::string("x")).empty());
    // The entry has a first prompt but no title, so the title is made from the prompt: 60
    // characters become 47 and "...", 50 together, while firstPrompt keeps all 60. The backslash
    // in the project path comes out as a slash.
    home.index("-p", "C:\\w", Json::array({index_entry("s", std::nullopt, std::string(60, 'f'), 4)}));
    // The file time of 86400 seconds is exactly one day after the epoch, hence the 1970-01-02 in
    // the expected text.
    home.file("-p", "s.jsonl",
              {line::user("s", "find the word"), line::assistant("s", line::text_blocks({"WORD", "x"}))}, 86400);
    auto r = search(std::string("word"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(json::compact(rec::to_ordered(r[0])),
              R"({"id":"s","title":")" + std::string(47, 'f') +
                  R"(...","updatedAt":"1970-01-02T00:00:00.000Z",)"
                  R"("projectPath":"C:/w","messageCount":4,"firstPrompt":")" +
                  std::string(60, 'f') +
                  R"(","lastMessage":"WORD\nx","matches":[{"text":"find the word","role":"user"},)"
                  R"({"text":"WORD\nx","role":"assistant"}],"matchCount":2})");
}

TEST_F(SearchTest, QueryRules) {
    // Clears the store first, so the result can come only from this case's lines. The leading
    // "title" line supplies a session id and a prompt, which lets a case use bare lines that have
    // neither. A query must not occur in "title", or the count would be one too high.
    auto count_of = [&](const std::string& query, const std::vector<std::string>& lines) -> int {
        fs::remove_all(home.projects());
        home.file("-p", "s.jsonl", cat_lines({line::user("s", "title")}, lines));
        auto r = search(query);
        return r.empty() ? 0 : static_cast<int>(r[0].matchCount);
    };
    auto u = [](const std::string& t) { return line::user("s", t); };
    struct Case {
        const char* what;
        std::string query;
        std::vector<std::string> lines;
        // Counts matching messages, not occurrences: "x x x x x" gives 1. For "grüße" the line
        // "GRÜSSE" adds nothing, because it lower-cases to "grüsse" and not to the sharp s, so
        // only "Grüße" is counted.
        int count;
    } cases[] = {
        {"leading space is searched", " Foo", {u("we say foo"), u("foo at start")}, 1},
        {"case ignored", "FOO", {u("foo")}, 1},
        {"five times in one message count once", "x", {u("x x x x x")}, 1},
        {"meta and marker lines count", "zz", {line::user("s", "zz", true), u("<command-name>zz")}, 2},
        {"text blocks only", "zz", {line::user("s", Json::array({{{"type", "tool_result"}, {"text", "zz"}}}))}, 0},
        {"escaped letters", "foo", {R"({"message":{"content":"\u0066\u004FO"}})"}, 1},
        {"escaped slash", "a/b", {R"({"message":{"content":"a\/b"}})"}, 1},
        {"kelvin sign lower-cases to k", "ok", {u("O\u212A")}, 1},
        {"dotted capital I", "xi", {u("X\u0130")}, 1},
        {"escaped capital letter", "a", {R"({"message":{"content":"\u0041"}})"}, 1},
        {"escaped kelvin sign", "ok", {R"({"message":{"content":"o\u212A"}})"}, 1},
        {"escaped kelvin sign in small hex", "ok", {R"({"message":{"content":"O\u212a"}})"}, 1},
        {"escaped dotted capital I", "xi", {R"({"message":{"content":"X\u0130"}})"}, 1},
        {"colour escapes around the query", "pass", {R"({"message":{"content":"\u001b[32mPASS\u001b[0m"}})"}, 1},
        {"a control character in the query", "\x1b[32", {R"({"message":{"content":"\u001b[32mPASS"}})"}, 1},
        {"in a key only", "secret", {R"({"message":{"content":"plain","secret":1}})"}, 0},
        {"string role other than user counts", "zz", {R"({"message":{"role":7,"content":"zz"}})"}, 1},
        {"no message member", "zz", {R"({"content":"zz"})"}, 0},
        {"non-ASCII query", "grüße", {u("GRÜSSE"), u("Grüße")}, 1},
        {"CJK query", "日本", {u("東日本")}, 1},
        {"quote in the query", "say \"hi", {u("say \"hi\"")}, 1},
        {"query across joined blocks", "a\nb", {line::user("s", line::text_blocks({"a", "b"}))}, 1},
        {"invalid UTF-8 line skipped", "zz", {"{\"message\":{\"content\":\"zz\xff\"}}", u("zz")}, 1},
        {"CRLF line ends", "zz", {u("zz") + "\r"}, 1},
    };
    // The case's description is printed on failure, and EXPECT lets the remaining cases run.
    for (const auto& c : cases) EXPECT_EQ(count_of(c.query, c.lines), c.count) << c.what;
}

TEST_F(SearchTest, CountCapAndLastMessageAtTheStop) {
    std::vector<std::string> lines = {line::user("s", "title")};
    // Gives 120 matching user lines with a reply after each, 20 more than the count can reach.
    for (int i = 0; i < 120; ++i) {
        lines.push_back(line::user("s", "hit " + std::to_string(i)));
        lines.push_back(line::assistant("s", line::text_blocks({"answer " + std::to_string(i)})));
    }
    home.file("-p", "s.jsonl", lines);
    auto r = search(std::string("hit"));
    ASSERT_EQ(r.size(), 1u);
    // The 100th match is "hit 99". Only the first three matches, "hit 0" to "hit 2", are kept with
    // their text, while the count goes on to 100.
    EXPECT_EQ(r[0].matchCount, 100u);
    ASSERT_EQ(r[0].matches.size(), 3u);
    EXPECT_EQ(r[0].matches[2].text, "hit 2");
    // Reading stopped at the 100th matching line: the reply after it is not seen.
    EXPECT_EQ(r[0].lastMessage, "answer 98");
}

TEST(Snippet, Margins) {
    // The snippet keeps 30 characters on either side of the match and marks a cut side with "...".
    // Here just 10 characters stand before the match, so the start is whole and has no dots.
    std::string t200 = std::string(10, 'a') + "QUERY" + std::string(185, 'b');
    EXPECT_EQ(detail::snippet(t200, 10, 5), std::string(10, 'a') + "QUERY" + std::string(30, 'b') + "...");
    std::string mid = std::string(100, 'a') + "QUERY" + std::string(95, 'b');
    EXPECT_EQ(detail::snippet(mid, 100, 5), "..." + std::string(30, 'a') + "QUERY" + std::string(30, 'b') + "...");
    EXPECT_EQ(detail::snippet("short QUERY", 6, 5), "short QUERY");
    // Characters, not bytes.
    std::string wide;
    // Forty characters of three bytes put the "x" at byte 120, the offset passed below. A margin
    // counted in bytes would keep 10 of them on each side instead of 30.
    for (int i = 0; i < 40; ++i) wide += "日";
    std::string t = wide + "x" + wide;
    std::string expect = "...";
    for (int i = 0; i < 30; ++i) expect += "日";
    expect += "x";
    for (int i = 0; i < 30; ++i) expect += "日";
    EXPECT_EQ(detail::snippet(t, 120, 1), expect + "...");
}

TEST(MatchScan, OnlyTheseCharactersLowerCaseToAscii) {
    // The prefilter relies on this list: every other character outside A-Z lower-cases to
    // something without ASCII.
    std::vector<char32_t> found;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates are halves of a UTF-16 pair and not characters, so they have no lower case to
        // test.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar src[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(src, n, c);
        UChar dst[8];
        UErrorCode e = U_ZERO_ERROR;
        int32_t m = u_strToLower(dst, 8, src, n, "", &e);
        // One character may lower-case to several units: U+0130 gives "i" and U+0307. Each unit is
        // looked at, and the break enters the character once however many of them are ASCII. The
        // success check keeps the loop from reading dst after an error.
        for (int32_t k = 0; k < m && U_SUCCESS(e); ++k)
            if (dst[k] < 0x80) {
                found.push_back(static_cast<char32_t>(c));
                break;
            }
    }
    // The vectors are compared in order, so kLowersToAscii has to list its characters by rising
    // code point.
    EXPECT_EQ(found, (std::vector<char32_t>(std::begin(detail::kLowersToAscii), std::end(detail::kLowersToAscii))));
}

// A long text is lower-cased a stretch at a time, cut only where that gives the same as
// lower-casing it whole: around the capital sigma (whose lower case looks past case-ignorable
// characters to the letters beside it) and inside characters, never.
TEST(MatchScan, LowerCaseCutsKeepTheWholeLowerCase) {
    // The mix holds sigmas, marks and punctuation that sigma's rule looks past, and letters whose
    // lower case has another byte length, such as Ⱥ, which grows from two bytes to three.
    const std::vector<std::string> pieces = {"a", "A", "Σ", "σ", "ς",  "'", ".",      ":", "\u0301", "\u00AD",
                                             " ", "1", "İ", "Ⱥ", "日", "ß", "\u212A", "Ω", "-"};
    std::mt19937 rng(9);
    size_t cuts = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        for (int n = 1 + static_cast<int>(rng() % 10); n > 0; --n) s += pieces[rng() % pieces.size()];
        // i steps through bytes, both ends included, so places inside a multi-byte character are
        // offered as cuts too.
        for (size_t i = 0; i <= s.size(); ++i) {
            if (!utf::lower_case_splits_at(s, i)) continue;
            ++cuts;
            ASSERT_EQ(utf::to_lower(s.substr(0, i)) + utf::to_lower(s.substr(i)), utf::to_lower(s))
                << s << " cut at " << i;
        }
    }
    // A function that refused every cut would pass the loop without one comparison; this floor
    // rules that out.
    EXPECT_GT(cuts, 3000u);
    EXPECT_TRUE(utf::lower_case_splits_at("hello world", 5));
    // At the end of "abΣ" the sigma lower-cases to the final form ς. Cut off from "ab" it would
    // become σ, so the cut must be refused.
    EXPECT_FALSE(utf::lower_case_splits_at("ab\u03A3", 2));
    // Refusal is allowed to be cautious: "a'b" has no sigma and would lower-case the same in two
    // parts, yet the place beside the apostrophe is not offered.
    EXPECT_FALSE(utf::lower_case_splits_at("a'b", 1));
}

// The streamed match over texts of characters whose lower case depends on their neighbours or
// changes their length, lower-cased a few bytes at a time, against the text lower-cased whole.
TEST(MatchScan, StreamedMatchAgreesOnTrickyTexts) {
    // The pieces go unescaped into a JSON string, so a quote or a lone backslash here would break
    // the line. The doubled backslashes write JSON escapes, which the streamed reading has to
    // decode before it can match.
    const std::vector<std::string> pieces = {"a", "A", "Σ", "ΑΣ",     "σ", "ς", "'",  ".",   "\u0301",  " ",
                                             "İ", "Ⱥ", "ẞ", "\u212A", "k", "x", "日", "\\n", "\\u03a3", "q"};
    const std::vector<std::string> queries = {"ς", "σ", "aς", "ας", "a", "i\u0307", "ⱥ", "ß", "kx", "q", "日 "};
    std::mt19937 rng(21);
    for (int round = 0; round < 400; ++round) {
        std::string t;
        for (int n = 1 + static_cast<int>(rng() % 60); n > 0; --n) {
            const std::string& piece = pieces[rng() % pieces.size()];
            // Now and then a run long enough to move the match far from its place in the text.
            for (int k = rng() % 8 == 0 ? 40 + static_cast<int>(rng() % 200) : 1; k > 0; --k) t += piece;
        }
        // The second block starts with "q", so that query is found in each round, at the latest
        // just after the line break that joins the two blocks.
        const std::string line = R"({"message":{"role":"user","content":[{"type":"text","text":")" + t +
                                 R"("},{"type":"text","text":"q)" + t + R"("}]}})";
        Json parsed = Json::parse(line);
        std::string text = parsed["message"]["content"][0]["text"].get<std::string>() + "\n" +
                           parsed["message"]["content"][1]["text"].get<std::string>();
        for (const auto& query : queries) {
            // The query is held in lower case together with its byte length as typed. The two can
            // differ: "Ⱥ" has two bytes and its lower case three.
            detail::MatchQuery q{utf::to_lower(query), query.size()};
            auto want = detail::match_message(text, true, q, true);
            // Reads of one and two bytes are shorter than a character such as 日, so its bytes
            // arrive in separate reads; 64 lets many characters arrive together.
            for (size_t read : {1, 2, 3, 5, 8, 64}) {
                Streamed streamed(1, read);
                auto got =
                    detail::long_line_match(detail::memory_line(line, read)(0), detail::memory_line(line, read), q);
                // Must be an ASSERT: got is dereferenced below whenever want has a value.
                ASSERT_EQ(got.has_value(), want.has_value()) << t << " [" << query << "] reads of " << read;
                if (want) {
                    EXPECT_EQ(got->text, want->text) << t << " [" << query << "] reads of " << read;
                }
            }
        }
    }
}

// The plain reading the scan must agree with: every line parsed, in order.
detail::ScanOutcome plain_scan(const std::string& bytes, const std::string& query) {
    detail::ScanOutcome out;
    std::string q = utf::to_lower(query);
    size_t s = 0;
    while (s < bytes.size()) {
        size_t nl = bytes.find('\n', s);
        std::string l = bytes.substr(s, nl == std::string::npos ? std::string::npos : nl - s);
        if (nl != std::string::npos && !l.empty() && l.back() == '\r') l.pop_back();
        s = nl == std::string::npos ? bytes.size() : nl + 1;
        // With exceptions turned off a bad line, including one with invalid UTF-8, comes back as
        // discarded and is skipped. When a key is repeated the last value stays, and the scanner
        // has to reach the same answer without building the whole value.
        Json v = Json::parse(l, nullptr, false);
        if (v.is_discarded() || !v.is_object() || !v.contains("message")) continue;
        const Json& m = v["message"];
        if (!m.is_object() || !m.contains("content")) continue;
        // A role that is missing or not a string is read as empty. Such a message can still match
        // and is then reported as "assistant", but it does not set last_message, which needs the
        // exact role.
        std::string role = m.contains("role") && m["role"].is_string() ? m["role"].get<std::string>() : "";
        std::string text;
        if (m["content"].is_string()) {
            text = m["content"];
        } else if (m["content"].is_array()) {
            // The flag, and not an empty text, decides about the separator: blocks "" and "b" join
            // to a line break followed by "b".
            bool first = true;
            for (const auto& b : m["content"])
                if (b.is_object() && b.value("type", Json()) == "text" && b.contains("text") && b["text"].is_string()) {
                    if (!first) text += "\n";
                    text += b["text"].get<std::string>();
                    first = false;
                }
        } else {
            continue;
        }
        // Set before the match is looked for, so replies that do not match count too, and so does
        // a reply that is itself the 100th match.
        if (role == "assistant" && !text.empty()) out.last_message = truncate_with_ellipsis(text, 100);
        size_t p = utf::to_lower(text).find(q);
        if (p == std::string::npos) continue;
        if (out.matches.size() < 3)
            out.matches.push_back({detail::snippet(text, p, query.size()), role == "user" ? "user" : "assistant"});
        // Stops at the 100th matching message; later lines change neither the count nor
        // last_message.
        if (++out.count >= 100) break;
    }
    return out;
}

// Random transcripts: lines of every kind the scan meets, holding words in every form a query may
// be found or missed in.
class RandomTranscripts {
public:
    explicit RandomTranscripts(unsigned seed) : rng(seed) {}

    // Public because the streamed test appends its own queries. "[0m" is found inside a decoded
    // colour escape, and "\n" in an escaped line break or between two joined text blocks.
    std::vector<std::string> queries = {"foo", "Foo", " foo", "ok",   "xi",      "a/b", "日本", "grüße", "\"q",
                                        "o",   "k",   "\n",   "fo o", "i\u0307", "[0m", "a",    "ki"};

    std::string transcript(int round, bool long_texts = true) {
        std::string bytes = R"({"sessionId":"s","type":"user","message":{"content":"t"}})"
                            "\n";
        // Every tenth round may have up to 400 lines, enough for a common query such as "o" to
        // reach the cap of 100; other rounds have at most 30.
        int lines = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 400 : 30));
        for (int i = 0; i < lines; ++i) bytes += line(long_texts) + "\n";
        if (rng() % 2) bytes.pop_back();  // a last line without its line end
        return bytes;
    }

    // Public so that the streamed test can draw its read sizes from the same seeded sequence.
    std::mt19937 rng;
    bool mixed_long = false;  // long texts also of characters of other widths

private:
    // These are pasted raw between JSON quotes, hence the escaped forms. "\xc3" is half a
    // character and makes its whole line invalid, so a query beside it must not be found.
    const std::vector<std::string> words = {"foo",          "FOO",     "fo",      "o",       "Ok",
                                            "O\u212A",      "X\u0130", "a/b",     "a\\/b",   "\\u0066oo",
                                            "日本",         "grüße",   "\\\"q",   "\\n",     "\\u001b[0m",
                                            "  ",           "kI",      "i\u0307", "\xc3",    "\\u0041",
                                            "\\u212a",      "\\u212A", "\\u0130", "\\u004B", "\\u0069",
                                            "\\u001b[32mA", "Σ",       "ΑΣ",      "ΑΣ.",     "Σ'Α",
                                            "\u0301Σ",      "Ⱥ",       "ẞ",       "'",       "."};

    std::string text(bool long_texts) {
        std::string t;
        int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) t += words[rng() % words.size()] + (rng() % 2 ? " " : "");
        if (long_texts && rng() % 15 == 0) {  // longer than a read
            // Gives 70,000 to 369,999 bytes of padding. The mixed form stops at a twentieth of
            // that and repeats an eight-byte group of characters one, two and three bytes wide.
            size_t n = 70000 + rng() % 300000;
            if (!mixed_long || rng() % 2) {
                t += std::string(n, 'z');
            } else {
                while (t.size() < n / 20) t += "zz\u00e9\u65e5 ";  // other widths, a little shorter
            }
        }
        return t;
    }

    std::string line(bool long_texts) {
        std::string t = text(long_texts);
        std::string role = rng() % 3 == 0 ? "assistant" : (rng() % 2 ? "user" : "system");
        switch (rng() % 10) {
            case 0: return R"({"type":"x","message":{"role":")" + role + R"(","content":")" + t + R"("}})";
            // The role comes after the content, so it is not yet known when the text is read.
            case 1:
                return R"({"message":{"content":[{"type":"text","text":")" + t + R"("},{"type":"text","text":")" +
                       text(long_texts) + R"("}],"role":")" + role + R"("}})";
            // Text in a block of another type must not match.
            case 2:
                return R"({"message":{"role":")" + role + R"(","content":[{"type":"tool_use","text":")" + t +
                       R"("}]}})";
            // Here the words are a key and there is no message member, so nothing may be found.
            case 3: return R"({")" + t + R"(":1})";
            case 4: return R"({"message":{"role":")" + role + R"(","content":")" + t + R"("}})" + "\r";
            // The object is not closed and the words are not quoted, so the line fails to parse
            // even if it holds the query.
            case 5: return "{\"message\":" + t;
            // The text comes before the type that decides whether it counts.
            case 6:
                return R"({"message":{"role":")" + role + R"(","content":[{"text":")" + t +
                       R"(","type":"text"},{"type":"text","text":"x"}]}})";
            // The key "text" is given twice in one block: "zz" is replaced by the second value,
            // which is the one searched.
            case 7:
                return R"({"message":{"role":")" + role + R"(","content":[{"type":"text","text":"zz","text":")" + t +
                       R"("}]}})";
            // The second content replaces the first whole, so matches in the first array must be
            // dropped, and the final text is the words followed by " ok".
            case 8:
                return R"({"message":{"role":")" + role + R"(","content":[{"type":"text","text":")" + t +
                       R"("},{"type":"image","text":"foo"}],"content":[{"type":"text","text":")" + t + R"( ok"}]}})";
            // A second message replaces the first together with its role, so only "zz" remains and
            // a match in the first must not be reported.
            default:
                return R"({"message":{"role":")" + role + R"(","content":")" + t + R"("},"message":{"content":"zz"}})";
        }
    }
};

void expect_same(const detail::ScanOutcome& got, const detail::ScanOutcome& want, const std::string& what) {
    // A failed ASSERT leaves this helper, not the calling test. It protects the loop below from
    // indexing past the shorter list.
    ASSERT_EQ(got.count, want.count) << what;
    ASSERT_EQ(got.matches.size(), want.matches.size()) << what;
    for (size_t i = 0; i < got.matches.size(); ++i) {
        EXPECT_EQ(got.matches[i].text, want.matches[i].text) << what;
        EXPECT_EQ(got.matches[i].role, want.matches[i].role) << what;
    }
    // Without a match last_message is not compared, so the scanner is free to leave it different
    // from the plain reading.
    if (want.count > 0) {
        EXPECT_EQ(got.last_message, want.last_message) << what;
    }
}

TEST_F(SearchTest, ScanAgreesWithPlainReading) {
    RandomTranscripts random(11);
    for (int round = 0; round < 80; ++round) {
        std::string bytes = random.transcript(round);
        // The file is created empty to get its folder and path, then overwritten with the exact
        // bytes, which may lack a last line end or hold invalid UTF-8.
        fs::path p = home.file("-p", std::to_string(round) + ".jsonl", {});
        write_bytes(p, bytes);
        for (const auto& q : random.queries) {
            detail::MatchScanner scanner(q);
            expect_same(scanner.scan(p), plain_scan(bytes, q), "round " + std::to_string(round) + " query [" + q + "]");
        }
    }
}

// The same with every line read the streamed way, in reads of a few bytes (so texts are also
// lower-cased a few bytes at a time).
TEST_F(SearchTest, StreamedLinesAgreeWithPlainReading) {
    RandomTranscripts random(12);
    random.mixed_long = true;
    // Lower cases that depend on the neighbours or change the length, met a stretch at a time.
    for (const char* q : {"σ", "ς", "aς", "ⱥ", "ß"}) random.queries.push_back(q);
    for (int round = 0; round < 40; ++round) {
        bool long_texts = round % 4 == 0;
        std::string bytes = random.transcript(round, long_texts);
        fs::path p = home.file("-p", std::to_string(round) + ".jsonl", {});
        write_bytes(p, bytes);
        // Rounds with long texts read 61 to 4060 bytes at a time; the others read 1 to 40, small
        // enough to split single characters and escapes.
        size_t read = long_texts ? 61 + random.rng() % 4000 : 1 + random.rng() % 40;
        Streamed streamed(1 + random.rng() % 30, read);
        for (const auto& q : random.queries) {
            detail::MatchScanner scanner(q);
            expect_same(
                scanner.scan(p), plain_scan(bytes, q),
                "round " + std::to_string(round) + ", reads of " + std::to_string(read) + ", query [" + q + "]");
        }
    }
}

// The scanner reads kScanRead bytes at a time, at file offsets that are whole reads: the query
// found at every place a read's end may cut it, in a line that spans one read's end and in one
// longer than two reads, and at the start of the line after such a line. The forms cut are ASCII
// in another case, escapes, characters of two and three bytes (in the query and only in the
// text) and characters whose lower case is ASCII.
TEST_F(SearchTest, MatchAcrossAReadBorder) {
    const std::string head = R"({"sessionId":"s","type":"user","message":{"content":"t"}})"
                             "\n";
    const std::string open = R"({"message":{"role":"user","content":")", close = "\"}}\n";
    struct Case {
        const char* query;
        std::string form;  // as the transcript writes it
    };
    const Case cases[] = {
        {"needle", "NeEdle"},      {"needle", "\\u004eeedle"}, {"needle", "need\\u006Ce"},
        {"grüße", "GrÜßE"},        {"日本語", "日本語"},       {"ki", "\u212Ai"},
        {"kelvin", "\u212Aelvin"}, {"kelvin", "\\u212aelvin"}, {"i\u0307x", "\u0130X"},
    };
    for (const Case& c : cases) {
        for (size_t reads : {1, 3}) {
            // back is how many bytes before the read's end the form starts. For "NeEdle" it runs
            // from 0, where the form begins the next read, through 3, which cuts "NeE" from "dle",
            // to 7, where the form ends a byte before the border.
            for (size_t back = 0; back <= c.form.size() + 1; ++back) {
                const size_t at = reads * detail::kScanRead - back;  // where the form starts in the file
                std::string within =
                    head + open + std::string(at - head.size() - open.size(), 'z') + c.form + " y" + close;
                // The padding is chosen so that head, the filler line and the next line's opening
                // together take exactly at bytes. The subtraction is unsigned, so kScanRead has to
                // be larger than those fixed parts.
                std::string filler = open + std::string(at - head.size() - 2 * open.size() - close.size(), 'z') + close;
                std::string after = head + filler + open + c.form + close;
                ASSERT_EQ(after.find(c.form), at);
                for (const std::string& bytes : {within, after}) {
                    fs::path p = home.file("-p", "s.jsonl", {});
                    write_bytes(p, bytes);
                    detail::MatchScanner scanner(c.query);
                    detail::ScanOutcome got = scanner.scan(p);
                    const std::string what = c.form + " at " + std::to_string(at);
                    // Checked apart from the comparison below, which would also pass if both
                    // readings missed the match.
                    EXPECT_EQ(got.count, 1u) << what;
                    expect_same(got, plain_scan(bytes, c.query), what);
                }
            }
        }
    }
}

// Many more candidates than the workers run ahead of the sender, the newest of them a large
// transcript the sender waits for, among them files that match but are no sessions or have no
// prompt: whatever the limit, the first matching sessions leave newest first.
TEST_F(SearchTest, OrderAndLimitOverManyCandidates) {
    const int n = 2500;
    std::vector<std::string> want;  // newest first
    {
        std::vector<std::string> big = {line::user("big", "hit first")};
        // Two thousand replies of 4000 characters make about 8 MB. The time 10 * n is 25000, while
        // the other files end at 3499, so this slow file must still be sent first.
        for (int i = 0; i < 2000; ++i)
            big.push_back(line::assistant("big", line::text_blocks({std::string(4000, 'q')})));
        home.file("-p0", "big.jsonl", big, 10 * n);
        want.push_back("big");
    }
    // Counting down makes want newest first without sorting, and the seven folders interleave in
    // time. The order of the branches matters: 33 is divisible by 3 but falls under the test for
    // 11, so it has no prompt and is not expected.
    for (int i = n - 1; i >= 0; --i) {
        std::string folder = "-p" + std::to_string(i % 7);
        std::string id = "s" + std::to_string(i);
        int64_t t = 1000 + i;
        if (i % 10 == 0) {
            home.file(folder, id + ".jsonl", {R"({"type":"user","message":{"role":"user","content":"hit"}})"}, t);
        } else if (i % 11 == 0) {
            home.file(folder, id + ".jsonl", {line::assistant(id, line::text_blocks({"hit"}))}, t);
        } else if (i % 3 == 0) {
            home.session(folder, id, "a hit", t);
            want.push_back(id);
        } else {
            home.session(folder, id, "nothing", t);
        }
    }
    // There are 683 expected sessions, big included, so the first three limits cut the list and
    // 100000 returns it whole.
    for (uint64_t limit : {uint64_t{1}, uint64_t{20}, uint64_t{300}, uint64_t{100000}}) {
        auto got = ids(search(std::string("HIT"), limit));
        size_t k = std::min<size_t>(limit, want.size());
        EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k))) << limit;
    }
    // Without a query the text does not matter: s2498, whose prompt is "nothing", is listed here
    // although the search for "HIT" leaves it out.
    auto listed = ids(search(std::nullopt, 3));
    EXPECT_EQ(listed, (std::vector<std::string>{"big", "s2499", "s2498"}));
}

}  // namespace
