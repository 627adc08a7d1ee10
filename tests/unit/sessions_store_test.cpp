// The shared readers of the session store: session-file test, first prompt, usable index,
// recorded project path, last assistant reply, the tail reader, the project-folder lookup.
#include <gtest/gtest.h>

#include <random>

#include "commands/sessions/long_line.hpp"
#include "commands/sessions/store.hpp"
#include "sessions_fixture.hpp"
#include "support/file_read.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

using namespace marnel;
using namespace marnel::sessions;
using namespace marnel::fixtures;

namespace {

// Gives n copies of the line. n must not be negative, since the cast to size_t would turn it into
// a huge count.
std::vector<std::string> repeat(const std::string& l, int n) {
    return std::vector<std::string>(static_cast<size_t>(n), l);
}
// Takes a by value, so the caller's vector stays as it was and the joined copy is returned. Used
// to put a telling line at a chosen line number behind filler lines.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class StoreTest : public SessionStoreTest {};

TEST_F(StoreTest, SessionFileTest) {
    const std::string sid = R"({"sessionId":null})";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool expect;
    } cases[] = {
        {"sessionId null on line 1", {sid}, true},
        {"sessionId on line 10", cat(repeat(R"({"type":"x"})", 9), {sid}), true},
        {"sessionId on line 11", cat(repeat(R"({"type":"x"})", 10), {sid}), false},
        {"ten bad lines, then a good one", cat(repeat("not json", 10), {sid}), false},
        {"bad UTF-8 lines still count", cat(repeat("{\"a\":\"\xff\"}", 9), {sid}), true},
        {"sessionId nested only", {R"({"message":{"sessionId":"x"}})"}, false},
        {"an array is no object", {R"([{"sessionId":"x"}])"}, false},
        {"huge first line", {R"({"sessionId":"x","pad":")" + std::string(3 << 20, 'a') + "\"}"}, true},
        {"empty file", {}, false},
    };
    for (const auto& c : cases) {
        // The cases share one file name, so the lines of a case have to replace those of the case
        // before it.
        fs::path p = home.file("f", "s.jsonl", c.lines);
        EXPECT_EQ(is_session_transcript(p), c.expect) << c.what;
    }
    // A file that cannot be opened is answered with false, not with an exception.
    EXPECT_FALSE(is_session_transcript(home.projects() / "f" / "missing.jsonl"));
}

TEST_F(StoreTest, FirstPrompt) {
    using nlohmann::json;
    // The image block comes first and two text blocks follow, so the expected "hi" shows both that
    // blocks without text are passed over and that the texts are not joined.
    json blocks =
        json::array({{{"type", "image"}}, {{"type", "text"}, {"text", "hi"}}, {{"type", "text"}, {"text", "there"}}});
    // A prompt to fall back on. A case that expects "later" shows that the line before it was
    // passed over without ending the search.
    const std::string later = line::user("s", "later");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> expect;
    } cases[] = {
        {"meta line passed over", {line::user("s", "meta", true), later}, "later"},
        {"isMeta as text is no meta", {R"({"type":"user","isMeta":"true","message":{"content":"m"}})"}, "m"},
        {"first text block only", {line::user("s", blocks)}, "hi"},
        {"command marker passed over", {line::user("s", "<command-name>x"), later}, "later"},
        {"marker after a space is a prompt", {line::user("s", " <command-name>x")}, " <command-name>x"},
        {"hook marker passed over", {line::user("s", "<user-prompt-submit-hook>"), later}, "later"},
        {"empty prompt is a prompt", {line::user("s", ""), later}, ""},
        {"role is not looked at", {R"({"type":"assistant","message":{"role":"user","content":"no"}})", later}, "later"},
        {"blocks without text", {line::user("s", json::array({{{"type", "image"}}})), later}, "later"},
        {"not trimmed", {line::user("s", "  spaced  ")}, "  spaced  "},
        {"on line 100", cat(repeat("{}", 99), {later}), "later"},
        {"on line 101", cat(repeat("{}", 100), {later}), std::nullopt},
        {"non-ASCII kept", {line::user("s", "Grüße 日本")}, "Grüße 日本"},
    };
    for (const auto& c : cases) {
        fs::path p = home.file("f", "s.jsonl", c.lines);
        EXPECT_EQ(read_first_prompt(p), c.expect) << c.what;
    }
}

TEST(SessionsIndex, Usable) {
    // Builds an index text around the entries. extra goes in before the "entries" key, so it must
    // bring its own trailing comma. The raw string's double backslashes are JSON escapes, so the
    // path holds single ones.
    auto doc = [](const std::string& entries, const std::string& extra = "") {
        return R"({"version":1,"originalPath":"C:\\work\\app",)" + extra + R"("entries":[)" + entries + "]}";
    };
    // Left without its closing brace so that a case can add further fields. Whoever uses it has to
    // close the entry.
    const std::string e = R"({"sessionId":"a","fullPath":"/a","projectPath":"/p")";
    // An integer of 30 digits, more than 64 bits can hold, followed by depth arrays one inside the
    // other. The order matters: the number has to be met before the nesting. It ends in a comma
    // because it is passed as extra.
    auto big_then = [](size_t depth) {
        return R"("n":123456789012345678901234567890,"deep":)" + std::string(depth, '[') + std::string(depth, ']') +
               ",";
    };
    // messageCount has to be a whole number that fits 32 unsigned bits and is written as an
    // integer: 4294967295 passes, 4294967296 does not, and 1.0 and 1e1 fail although their values
    // are whole. -0 passes while -1 fails. The cases with half a surrogate pair repeat some of
    // these so that both ways of reading the text are held to the same answers.
    struct Case {
        const char* what;
        std::string text;
        bool usable;
    } cases[] = {
        {"minimal", doc(e + "}"), true},
        {"optional nulls", doc(e + R"(,"summary":null,"firstPrompt":null,"messageCount":null,"created":null})"), true},
        {"unknown keys ignored", doc(e + R"(,"gitBranch":"x","isSidechain":false})", R"("extra":{"a":[1]},)"), true},
        {"big number in an unknown key", doc(e + R"(,"n":123456789012345678901234567890})"), true},
        {"messageCount max", doc(e + R"(,"messageCount":4294967295})"), true},
        {"messageCount -1", doc(e + R"(,"messageCount":-1})"), false},
        {"messageCount 2^32", doc(e + R"(,"messageCount":4294967296})"), false},
        {"messageCount 1.0", doc(e + R"(,"messageCount":1.0})"), false},
        {"messageCount 1e1", doc(e + R"(,"messageCount":1e1})"), false},
        {"entry lacks fullPath", doc(R"({"sessionId":"a","projectPath":"/p"})"), false},
        {"summary of wrong type", doc(e + R"(,"summary":5})"), false},
        {"key given twice", doc(e + R"(,"summary":"a","summary":"b"})"), false},
        {"no originalPath", R"({"version":1,"entries":[]})", false},
        {"version negative", R"({"version":-1,"entries":[],"originalPath":"x"})", false},
        {"not UTF-8", doc(e + ",\"summary\":\"\xff\"}"), false},
        {"not JSON", doc(e + "}") + ",", false},
        {"array form", R"([1,[],"x"])", true},
        // Half a pair sends the text past simdjson to the grammar, which reads it alike.
        {"messageCount -0", doc(e + R"(,"messageCount":-0})"), true},
        {"messageCount -0 beside half a pair", doc(e + R"(,"messageCount":-0})", R"("note":"\ud83d",)"), true},
        {"messageCount 1.0 beside half a pair", doc(e + R"(,"messageCount":1.0})", R"("note":"\ud83d",)"), false},
        {"key given twice beside half a pair", doc(e + R"(,"summary":"a","summary":"b"})", R"("note":"\ud83d",)"),
         false},
        {"a half pair in the recorded path", R"({"version":1,"entries":[],"originalPath":"C:\\w\ud83d"})", true},
        // A number simdjson cannot hold sends the text to the general reader, which must refuse
        // the nesting that simdjson would have refused had it got that far.
        {"big number, then nested deep", doc(e + "}", big_then(100)), true},
        {"big number, then nested too deep", doc(e + "}", big_then(200000)), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_sessions_index(c.text).has_value(), c.usable) << c.what;

    // Two entries share the id "a", which leaves the index usable. The lookup has to give the
    // first of them.
    auto idx = parse_sessions_index(doc(e + R"(,"summary":"first"},)" + e + R"(,"summary":"second"})"));
    ASSERT_TRUE(idx);
    // Fatal on failure, because the next line reads through the pointer.
    ASSERT_NE(idx->find("a"), nullptr);
    EXPECT_EQ(idx->find("a")->summary, "first");
    // Ids are compared with regard to case.
    EXPECT_EQ(idx->find("A"), nullptr);
    // The path recorded in the index wins over the folder name in the second argument, and its
    // backslashes come back as forward slashes.
    EXPECT_EQ(recorded_project_path(&*idx, "ignored"), "C:/work/app");
}

TEST(SessionsIndex, RecordedPathWithoutIndex) {
    // With no index the path is worked out from the folder name, where a dash stands for a
    // separator and a letter with two dashes for a drive.
    EXPECT_EQ(recorded_project_path(nullptr, "-home-me-app"), "/home/me/app");
    // This way back loses information: a dash that belonged to a name cannot be told from a
    // separator, so "my-app" comes out as "my/app".
    EXPECT_EQ(recorded_project_path(nullptr, "C--work-my-app"), "C:/work/my/app");
    // A folder name that is not valid UTF-8 gives an empty path.
    EXPECT_EQ(recorded_project_path(nullptr, "bad\xff"), "");
}

TEST(LastAssistantReply, Rules) {
    using nlohmann::json;
    // Makes an assistant line from any JSON content, so that cases can also pass a plain string,
    // which does not count as a reply.
    auto a = [](const json& content) { return line::assistant("s", content); };
    std::string r150(150, 'r');
    // The last line that yields a reply wins, so cases with "earlier" put it first and follow it
    // with a line that must yield none. Trimming covers Unicode white space too, as U+3000 shows.
    // A reply of 150 characters is cut to 97 and three dots, 100 in all.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> expect;
    } cases[] = {
        {"trimmed word before a user line", {a(line::text_blocks({"  word  "})), line::user("s", "q")}, "word"},
        {"tool use without text, then text",
         {a(json::array({{{"type", "tool_use"}, {"name", "x"}}, {{"type", "text"}, {"text", "t"}}}))},
         "t"},
        {"any element type with text", {a(json::array({{{"type", "thinking"}, {"text", "th"}}}))}, "th"},
        {"string content passed over", {a(line::text_blocks({"earlier"})), a("plain")}, "earlier"},
        {"blank texts passed over",
         {a(line::text_blocks({"earlier"})), a(line::text_blocks({" \n", "\u3000"}))},
         "earlier"},
        {"150 characters", {a(line::text_blocks({r150}))}, std::string(97, 'r') + "..."},
        {"multibyte cut by characters",
         {a(line::text_blocks({std::string(50, 'x') + std::string(60 * 3, 'a')}))},
         std::nullopt},
        {"escaped role", {R"({"message":{"role":"\u0061ssistant","content":[{"text":"esc"}]}})"}, "esc"},
        {"no assistant", {line::user("s", "q")}, std::nullopt},
        {"bad lines skipped", {a(line::text_blocks({"good"})), "{oops"}, "good"},
    };
    // Fills in the row "multibyte cut by characters", whose expected value is nullopt in the
    // table: 50 of one letter and 47 of the other make the 97 kept. The index counts rows from
    // zero, so a row put in before it means changing the 6.
    cases[6].expect = std::string(50, 'x') + std::string(47, 'a') + "...";
    for (const auto& c : cases) EXPECT_EQ(last_assistant_reply(c.lines), c.expect) << c.what;
    std::string kanji;
    for (int i = 0; i < 120; ++i) kanji += "字";
    // The cut counts characters, not bytes. Each of the 120 characters takes three bytes in UTF-8,
    // so 97 of them are 291 bytes. A cut at byte 97 would fall inside the 33rd character.
    EXPECT_EQ(last_assistant_reply({a(line::text_blocks({kanji}))}), kanji.substr(0, 97 * 3) + "...");
}

// The quick test before parsing against its plain reading: the role as it is, or a "\u00" escape
// of one of its letters. The word is put at every place of texts of the lengths around the
// sixteen bytes taken at once, among its own letters, whole and cut short at the text's end.
TEST(LastAssistantReply, QuickRoleTestAgreesWithItsPlainReading) {
    auto plain = [](const std::string& s) {
        if (s.find("assistant") != std::string::npos) return true;
        // An escape needs six bytes. Once one does not fit before the end, no later one can, so
        // the loop may stop. The search goes on from p + 1, so a broken escape does not hide a
        // good one right behind it.
        for (size_t p = s.find("\\u00"); p != std::string::npos && p + 6 <= s.size(); p = s.find("\\u00", p + 1)) {
            // The two hex digits are the codes of a, s, i, t and n, the letters of the role. Only
            // n has a letter among its digits, so only it needs both cases.
            std::string x = s.substr(p + 4, 2);
            if (x == "61" || x == "73" || x == "69" || x == "74" || x == "6e" || x == "6E") return true;
        }
        return false;
    };
    // Near misses next to hits: a letter missing at either end, a wrong letter, the escape of a
    // letter not in the role, escapes cut short, and a broken escape directly followed by a whole
    // one.
    const std::string words[] = {"assistant", "assistan", "ssistant", "asxistant", "\\u0061",
                                 "\\u006E",   "\\u0062",  "\\u00",    "\\u006",    "\\u00\\u0073"};
    // Pieces of the role and of an escape, so that the filler itself sets off false starts. It can
    // also complete a word: "ssistant" put at place 1 among "as" follows an "a" and makes a hit.
    // That is why the expected answer is computed for each text and not listed by word.
    const std::string fillers[] = {"t", "as", "tnatsissa", "\\u00"};
    int hits = 0;
    for (const auto& word : words) {
        for (const auto& filler : fillers) {
            for (size_t len = 0; len <= 48; ++len) {
                std::string base;
                while (base.size() < len) base += filler;
                base.resize(len);
                for (size_t at = 0; at <= len; ++at) {
                    std::string s = base;
                    // Near the end fewer bytes are replaced than the word has, so the text grows:
                    // nine letters put at place 45 of 48 give 54 bytes.
                    s.replace(at, std::min(word.size(), len - at), word);
                    s.resize(std::max(len, at + word.size()));
                    // Runs the text as it is and again without its last byte, which cuts short a
                    // word standing at the end.
                    for (std::string t : {s, s.substr(0, s.size() - std::min<size_t>(s.size(), 1))}) {
                        const bool want = plain(t);
                        hits += want ? 1 : 0;
                        ASSERT_EQ(may_name_assistant(t), want) << t;
                        // A piece of a larger text, whose bytes beside it would end the word.
                        std::string in = "assistan" + t + "ssistant";
                        // Skips the eight bytes of "assistan". If t is "t", a test that looks in
                        // front of the view finds the whole role. If t ends in "a", one that reads
                        // past its end does.
                        ASSERT_EQ(may_name_assistant(std::string_view(in).substr(8, t.size())), want) << t;
                    }
                }
            }
        }
    }
    // Guards against a run in which nearly every text expects false, where a test that finds
    // nothing would look right.
    EXPECT_GT(hits, 1000);
}

// The tail reader against the rule it must agree with: after each 8 KiB block read backwards,
// decode everything gathered (invalid UTF-8 replaced) and split it into lines.
std::vector<std::string> tail_oracle(const std::string& bytes, size_t n) {
    // Splits at line feeds and drops a single carriage return before one, so "a\r\r\n" gives
    // "a\r". A line feed at the end adds no empty line, and a last line without one keeps its
    // carriage return.
    auto split = [](const std::string& t) {
        std::vector<std::string> out;
        size_t s = 0;
        while (s < t.size()) {
            size_t nl = t.find('\n', s);
            if (nl == std::string::npos) {
                out.push_back(t.substr(s));
                break;
            }
            size_t e = nl;
            // The check against s keeps an empty line from reaching back into the line feed before
            // it.
            if (e > s && t[e - 1] == '\r') --e;
            out.push_back(t.substr(s, e - s));
            s = nl + 1;
        }
        return out;
    };
    std::vector<std::string> lines;
    // Below 64 KiB the bytes are split undecoded. The test compares with this branch only when the
    // bytes are valid UTF-8.
    if (bytes.size() < 65536) {
        lines = split(bytes);
    } else {
        size_t pos = bytes.size();
        // Reading stops as soon as n lines are counted, and the first of them may be only the tail
        // of a longer line. That is part of the rule the reader has to match. Everything is
        // decoded anew after each block because a block edge can cut a character, which the next
        // block makes whole.
        while ((lines.size() < n) && pos > 0) {
            size_t b = std::min<size_t>(8192, pos);
            pos -= b;
            lines = split(utf::lossy_utf8(bytes.substr(pos)));
        }
    }
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(n));
    return lines;
}

TEST_F(StoreTest, ReadLastLinesAgreesWithTheBlockRule) {
    // A fixed seed, with plain remainders in place of distributions, gives the same files on every
    // run, so a round number in a failure message is enough to find its file again.
    std::mt19937 rng(7);
    const char* pieces[] = {"a", "é", "日", "\r", "\n", "\r\n", "\xff", "\xe6\x97", " "};
    for (int round = 0; round < 60; ++round) {
        // Every third round aims below the 64 KiB bound and the others start just under it. One
        // long line can still carry a small file over the bound, so the checks below go by the
        // real size.
        size_t target = (round % 3 == 0) ? 20000 + rng() % 40000 : 65530 + rng() % 400000;
        std::string bytes;
        while (bytes.size() < target) {
            int kind = static_cast<int>(rng() % 20);
            if (kind == 0) bytes += std::string(rng() % 30000, 'L');  // a line longer than blocks
            else bytes += pieces[rng() % (round % 2 ? 9 : 7)];
        }
        // Puts two rounds exactly at the bound and one byte below it. resize cuts a longer text
        // and fills a shorter one with NUL bytes, which are valid UTF-8.
        if (round == 5) bytes.resize(65536);
        if (round == 6) bytes.resize(65535);
        fs::path p = home.file("f", "t.jsonl", {});
        write_bytes(p, bytes);
        size_t n = 1 + rng() % 120;
        auto got = read_last_lines(p, n);
        bool valid = utf::is_valid_utf8(bytes);
        // The two sizes treat bad bytes differently: a small file with invalid UTF-8 is refused
        // with an error, a large one is read with the bad bytes replaced.
        if (bytes.size() < 65536 && !valid) {
            ASSERT_FALSE(got) << round;
            EXPECT_EQ(got.error(), "stream did not contain valid UTF-8");
            continue;
        }
        ASSERT_TRUE(got) << round << ": " << got.error();
        EXPECT_EQ(*got, tail_oracle(bytes, n)) << "round " << round << " size " << bytes.size() << " n " << n;
    }
}

TEST_F(StoreTest, TailReplyAgreesWithReadingTheLines) {
    std::mt19937 rng(5);
    const std::vector<std::string> kinds = {
        line::assistant("s", line::text_blocks({"  reply  "})),
        line::user("s", "q"),
        line::assistant("s", "string content"),
        R"({"message":{"role":"\u0061ssistant","content":[{"text":"esc"}]}})",
        "{\"message\":{\"role\":\"assistant\",\"content\":[{\"text\":\"bad \xff byte\"}]}}",
        "not json",
        "\r",
        ""};
    // The two limits that steer how lines are handled: from what length a line is streamed, and
    // how many bytes of the tail are kept. Neither may change the reply, only the way to it.
    struct Seams {
        uint64_t long_line, tail_keep;
    };
    // As they are; lines held whole however long; every line streamed; and lines of a few
    // kilobytes not held but read again.
    const Seams seams[] = {
        {detail::kLongLine, detail::kLongLine}, {detail::kLongLine, 32ull << 20}, {1, 32ull << 20}, {100, 3000}};
    int files = 0;
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        size_t target = round % 4 == 0 ? 30000 : 66000 + rng() % 300000;
        while (bytes.size() < target) {
            // Two kinds in fourteen are long lines: a user line, and a reply behind up to 29999
            // spaces that must still come out as "long". The rest are short lines, good and bad,
            // of which about one in five ends in CRLF.
            int kind = static_cast<int>(rng() % 14);
            if (kind == 0) bytes += line::user("s", std::string(rng() % 40000, 'u')) + "\n";
            else if (kind == 1)
                bytes += line::assistant("s", line::text_blocks({std::string(rng() % 30000, ' ') + "long"})) + "\n";
            else bytes += kinds[rng() % kinds.size()] + (rng() % 5 ? "\n" : "\r\n");
        }
        if (rng() % 2) bytes += line::user("s", std::string(rng() % 90000, 'z'));  // no line end
        fs::path p = home.file("f", std::to_string(files++) + ".jsonl", {});
        write_bytes(p, bytes);
        size_t n = 1 + rng() % 120;
        auto lines = read_last_lines(p, n);
        for (const Seams& s : seams) {
            // The middle argument changes from run to run between 1 and 5000, so the places where
            // the reading is broken up shift as well.
            Streamed streamed(s.long_line, 1 + rng() % 5000, s.tail_keep);
            auto got = last_reply_in_tail(p, n);
            // Where reading the lines fails, the tail reader has to fail too, and with the same
            // message.
            ASSERT_EQ(got.ok(), lines.ok()) << round;
            if (!lines) {
                EXPECT_EQ(got.error(), lines.error());
                continue;
            }
            EXPECT_EQ(*got, last_assistant_reply(*lines)) << "round " << round << " n " << n << " keep " << s.tail_keep;
        }
    }
}

// Lines past the streaming threshold as the last line of a transcript, each after an earlier
// reply that must win when the long line gives none.
TEST_F(StoreTest, TailReplyOfLongLines) {
    const size_t big = detail::kLongLine + 300000;
    std::string words;
    while (words.size() < big) words += "lorem ipsum ";
    auto reply = [](const std::string& content) {
        return R"({"type":"assistant","message":{"role":"assistant","content":)" + content + "}}";
    };
    // t is put into the JSON text as it stands, so it has to be escaped already. A "\\n" in a case
    // below is thus a JSON escape, not a line end.
    auto text = [&](const std::string& t) { return reply(R"([{"type":"text","text":")" + t + "\"}]"); };
    // The words are plain ASCII, so 97 bytes are 97 characters. They end in the "l" of a new
    // "lorem", not in a space.
    const std::string cut = words.substr(0, 97) + "...";
    // A line of exactly `size` bytes with the reply "sized".
    auto sized = [&](size_t size) {
        // size has to be at least head and tail together, or the subtraction wraps round.
        const std::string head = R"({"message":{"role":"assistant","content":[{"text":"sized","pad":")",
                          tail = R"("}]}})";
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    // The raw string holds the escapes as text, so this is white space only once the JSON is
    // decoded. Trimming the raw bytes would not do.
    std::string spaces;
    while (spaces.size() < big) spaces += R"(  \n\t\u3000 )";
    // A reply found while streaming counts only if the whole line proves to be good JSON: with the
    // last brace missing, or a stray byte after it, the answer is "earlier". When the role comes
    // after the content, the text has to be kept until the role is known. A replaced bad byte
    // counts as one character, which leaves 96 for the words.
    struct Case {
        const char* what;
        std::string last;
        std::optional<std::string> expect;
    } cases[] = {
        {"long reply", text("\\n\\n  " + words) + "\n", cut},
        {"long reply, CRLF", text(words) + "\r\n", cut},
        {"long reply, no line end", text(words), cut},
        {"long reply cut at the very end", text(words).substr(0, text(words).size() - 1) + "\n", "earlier"},
        {"long reply, one bad byte at the end", text(words) + "\xFF\n", "earlier"},
        {"long tool result",
         R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":")" + words + "\"}]}}\n",
         "earlier"},
        {"long user text naming the assistant",
         R"({"message":{"role":"user","content":[{"text":"assistant )" + words + "\"}]}}\n", "earlier"},
        {"role after long content",
         R"({"message":{"content":[{"text":")" + words +
             R"("}],"role":"assistant"}})"
             "\n",
         cut},
        {"long white space, then a text", reply(R"([{"text":")" + spaces + R"("},{"text":" second "}])") + "\n",
         "second"},
        {"short text, then long white space", text("short" + spaces) + "\n", "short"},
        {"bad byte first", text("\xFF" + words) + "\n", "\xEF\xBF\xBD" + words.substr(0, 96) + "..."},
        {"a long other key after the text",
         reply(R"([{"text":")" + std::string(100, 'x') + R"(","pad":")" + words + "\"}]") + "\n",
         std::string(100, 'x')},
        {"one byte short of streaming", sized(detail::kLongLine - 1) + "\n", "sized"},
        {"just streamed", sized(detail::kLongLine) + "\n", "sized"},
        {"just streamed, CRLF", sized(detail::kLongLine) + "\r\n", "sized"},
    };
    for (const auto& c : cases) {
        std::string bytes =
            line::assistant("s", line::text_blocks({"earlier"})) + "\n" + line::user("s", "q") + "\n" + c.last;
        fs::path p = home.file("f", "t.jsonl", {});
        write_bytes(p, bytes);
        auto got = last_reply_in_tail(p, 100);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(*got, c.expect) << c.what;
        // The lines reader over the same lines, as read_last_lines hands them over.
        std::vector<std::string> lines;
        std::string decoded = utf::lossy_utf8(bytes);
        // A carriage return is dropped only where a line feed follows. Without a line feed e is
        // the size, so s moves past the end and the loop stops.
        for (size_t s = 0; s < decoded.size();) {
            size_t nl = decoded.find('\n', s), e = nl == std::string::npos ? decoded.size() : nl;
            lines.push_back(
                decoded.substr(s, (nl != std::string::npos && e > s && decoded[e - 1] == '\r' ? e - 1 : e) - s));
            s = e + 1;
        }
        EXPECT_EQ(*got, last_assistant_reply(lines)) << c.what;
    }
}

// Only an ASCII letter before the colon counts as a drive, and it is put in lower case. Other
// paths, network shares among them, just get their slashes turned.
TEST(Paths, WindowsPathToWsl) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"C:\\work\\app", "/mnt/c/work/app"},
                 {"D:", "/mnt/d"},
                 {"\\\\server\\share", "//server/share"},
                 {"/home/me", "/home/me"},
                 {"é:\\x", "é:/x"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(windows_path_to_wsl(c.in), c.out) << c.in;
}

TEST(Paths, PlainFileNames) {
    for (const char* ok : {"abc", "a.b", "...", "x y", "日本"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    // The NUL case passes its length, since a string built from the bare literal would stop at
    // "a", which is a good name. Only one and two dots are refused as such; three are a plain
    // name.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                            std::string("c:x"), std::string("a\0b", 3)})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

// The id is the name without its last extension, so "a.b.jsonl" gives "a.b". The extension is
// compared with regard to case. Only the prefix "agent-" with its dash rules a name out, so
// "agent" and "agentx" pass. An empty id or invalid UTF-8 gives none.
TEST_F(StoreTest, TranscriptNames) {
    EXPECT_EQ(transcript_session_id("/x/abc.jsonl"), "abc");
    EXPECT_EQ(transcript_session_id("/x/a.b.jsonl"), "a.b");
    EXPECT_EQ(transcript_session_id("/x/agent.jsonl"), "agent");
    EXPECT_EQ(transcript_session_id("/x/agentx.jsonl"), "agentx");
    EXPECT_FALSE(transcript_session_id("/x/agent-1.jsonl"));
    EXPECT_FALSE(transcript_session_id("/x/abc.JSONL"));
    EXPECT_FALSE(transcript_session_id("/x/abc.json"));
    EXPECT_FALSE(transcript_session_id("/x/.jsonl"));
    EXPECT_FALSE(transcript_session_id("/x/bad\xff.jsonl"));
}

TEST_F(StoreTest, ProjectFolderLookup) {
    // The comparison form handed to the lookup: forward slashes and none at the end, except that a
    // lone "/" stays.
    auto same = [](std::string_view p) {
        std::string s(p);
        for (char& c : s)
            if (c == '\\') c = '/';
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    home.raw_index("by-index", R"({"originalPath":"C:\\work\\app"})");  // any JSON document will do
    // Lies beside the good index during the lookups below, so a folder whose index cannot be
    // parsed must not stop the search.
    home.raw_index("broken", R"({"originalPath":)");
    // No folder is called "none", so the recorded paths decide. A folder also matches for paths
    // below its own, but only at a separator: "app/src" belongs to "app", "app2" does not.
    EXPECT_EQ(find_project_folder(home.projects(), "none", "C:/work/app/src", same), home.projects() / "by-index");
    EXPECT_EQ(find_project_folder(home.projects(), "none", "C:/work/app", same), home.projects() / "by-index");
    EXPECT_FALSE(find_project_folder(home.projects(), "none", "C:/work/app2", same));
    // From here on two folders fit "C:/work/app": this one by name and "by-index" by its recorded
    // path. The name has to win.
    home.folder("C--work-app");
    EXPECT_EQ(find_project_folder(home.projects(), "C--work-app", "C:/work/app", same),
              home.projects() / "C--work-app");
    // A missing projects folder means nothing found, not an exception.
    EXPECT_FALSE(find_project_folder(home.projects() / "missing", "x", "y", same));
    // Gives the path as recorded, backslashes included, unlike recorded_project_path, which turns
    // them.
    EXPECT_EQ(read_index_original_path(home.projects() / "by-index"), "C:\\work\\app");
    EXPECT_FALSE(read_index_original_path(home.projects() / "broken"));
}

}  // namespace
