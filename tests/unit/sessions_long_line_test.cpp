// The streamed reader of a long transcript line against the whole-line reader it stands in
// for: same answer on tricky lines, with the pieces cut at every place.
#include <gtest/gtest.h>

#include <random>

#include "commands/sessions/long_line.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/sessions/store.hpp"
#include "long_lines_fixture.hpp"
#include "resource_use.hpp"
#include "sessions_fixture.hpp"
#include "support/file_read.hpp"
#include "support/json.hpp"
#include "support/utf.hpp"

using namespace marnel;
using namespace marnel::sessions;
using namespace marnel::fixtures;

namespace {

// The content is pasted in as raw JSON, not quoted, so a caller can pass an array, a string or
// even further members. The case "later content wins" passes an array followed by ,"content":[...]
// and so gets a message with the key twice.
std::string msg(const std::string& content) {
    return R"({"type":"assistant","sessionId":"s","message":{"role":"assistant","content":)" + content + "}}";
}
// The text lands between the quotes unescaped: a backslash sequence in a raw literal reaches the
// reader as a JSON escape, and a byte such as \xFF reaches it as it is. A quote inside the text
// must therefore come already escaped.
std::string texts(const std::string& text) { return msg(R"([{"type":"text","text":")" + text + "\"}]"); }
// A number in front of a plain reply.
std::string with_number(const std::string& n) { return R"({"n":)" + n + "," + texts("ok").substr(1); }

// What the lines reader answers for the line as the tail reader hands it over.
std::optional<std::string> whole(const std::string& line) { return last_assistant_reply({utf::lossy_utf8(line)}); }

// One line with the answer wanted from it. An empty expect means the line yields nothing, which is
// a different result from an empty string.
struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> expect;
};

// The expected answers are written out by hand, so the whole-line reader is itself held to them
// before it serves as the measure for the streamed one.
std::vector<Case> cases() {
    // The second string holds 101 characters of two bytes each, 202 bytes in all. Its substr(2)
    // drops one whole character and leaves exactly 100, the longest text that is shown uncut.
    const std::string x100(100, 'x'), e100 = [] {
        std::string s;
        for (int i = 0; i < 101; ++i) s += "é";
        return s;
    }();
    // With 128 levels the pad holds 127 nested arrays inside the line's object, the deepest
    // nesting the readers accept. With 129 it holds 128 arrays, and the whole line is refused
    // although the reply itself is sound.
    auto deep = [](int levels) {  // the line's object plus levels - 1 arrays
        // Dropping the first character of a finished line removes its opening brace, so its
        // members carry on the object begun here. Other cases use the same substr(1) to put a
        // member in front of a normal reply.
        return R"({"pad":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "," +
               texts("deep").substr(1);
    };
    // A reply is trimmed first and then measured in characters, not bytes: up to 100 stay whole,
    // while 101 or more become the first 97 and "...". So 100 x's with white space behind them
    // stay as they are, but 100 x's, two spaces and a y make 103 characters and are cut. For é the
    // 97 characters are 194 bytes, hence 97 * 2. Where a key is repeated the last one counts,
    // whatever its type. A number beyond a double's range, such as 1e400, does not spoil the line,
    // but a malformed one such as 01 does.
    return {
        {"trimmed", texts("  hello  "), "hello"},
        {"escapes", texts(R"(\tA\u0042\n\"q\"\\\/ )"), "AB\n\"q\"\\/"},
        {"surrogate pair", texts(R"(\ud83d\ude00 x)"), "\xF0\x9F\x98\x80 x"},
        {"surrogate pair in capitals", texts(R"(\uD83D\uDE00)"), "\xF0\x9F\x98\x80"},
        // Half a pair, as the agent's runtime writes a text cut inside a character, shows as U+FFFD.
        {"lone high surrogate", texts(R"(\ud83d x)"), "\xEF\xBF\xBD x"},
        {"lone low surrogate", texts(R"(\ude00)"), "\xEF\xBF\xBD"},
        {"high surrogate, then no low one", texts(R"(\ud83d\u0041)"), "\uFFFDA"},
        {"high surrogate, then plain text", texts(R"(\ud83dab)"), "\uFFFDab"},
        {"high surrogate, then raw UTF-8", texts("\\ud83d\xC3\xA9"), "\xEF\xBF\xBD\xC3\xA9"},
        {"high surrogate, then an escape", texts(R"(\ud83d\n!)"), "\xEF\xBF\xBD\n!"},
        {"high surrogate at the end", texts(R"(ab\ud83d)"), "ab\xEF\xBF\xBD"},
        {"two high surrogates, then a low one", texts(R"(\ud800\ud83d\ude00)"), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"a pair the wrong way round", texts(R"(\udc00\ud800)"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lone surrogate in another key", R"({"pad":"\udc00",)" + texts("x").substr(1), "x"},
        {"lone surrogate in a key", R"({"\ud83d":1,)" + texts("x").substr(1), "x"},
        {"NUL escape is text", texts(R"(\u0000)"), std::string(1, '\0')},
        {"role after content", R"({"message":{"content":[{"text":"late role"}],"role":"assistant"}})", "late role"},
        {"later role wins", R"({"message":{"role":"assistant","content":[{"text":"x"}],"role":"user"}})", std::nullopt},
        {"later role wins, assistant", R"({"message":{"role":"user","content":[{"text":"x"}],"role":"assistant"}})",
         "x"},
        {"later role not a string", R"({"message":{"role":"assistant","role":null,"content":[{"text":"x"}]}})",
         std::nullopt},
        {"role with more", R"({"message":{"role":"assistants","content":[{"text":"x"}]}})", std::nullopt},
        {"later content wins", msg(R"([{"text":"first"}],"content":[{"text":"second"}])"), "second"},
        {"later content a string", msg(R"([{"text":"first"}],"content":"str")"), std::nullopt},
        {"later message wins", R"({"message":{"role":"assistant","content":[{"text":"a"}]},"message":5})",
         std::nullopt},
        {"later message wins, object", R"({"message":5,"message":{"role":"assistant","content":[{"text":"a"}]}})", "a"},
        {"later text wins, not a string", msg(R"([{"text":"a","text":5},{"text":"b"}])"), "b"},
        {"later text wins", msg(R"([{"text":5,"text":" a "}])"), "a"},
        {"later blank text wins", msg(R"([{"text":"a","text":"  "},{"text":"c"}])"), "c"},
        {"first usable element only", msg(R"([{"text":"one"},{"text":"two"}])"), "one"},
        {"other elements first",
         msg(R"([{"type":"tool_use","input":{"text":"nested"}},"str",5,null,[{"text":"in array"}],{"text":"real"}])"),
         "real"},
        {"Unicode white space", msg(R"([{"text":" \u00a0\u3000\n"},{"text":"\u2028 ok \u2029"}])"), "ok"},
        {"raw Unicode white space", texts("\xE3\x80\x80 raw \xE2\x80\xA8"), "raw"},
        {"empty content", msg("[]"), std::nullopt},
        {"empty text", msg(R"([{"text":""}])"), std::nullopt},
        {"no text", msg(R"([{"type":"text"}])"), std::nullopt},
        {"empty message", R"({"message":{}})", std::nullopt},
        {"100 characters", texts(x100), x100},
        {"101 characters", texts(x100 + "y"), std::string(97, 'x') + "..."},
        {"100 characters, then white space", texts(x100 + R"(   \n\u3000 )"), x100},
        {"100 characters, white space, more", texts(x100 + "  y"), std::string(97, 'x') + "..."},
        {"trimmed to 99", texts("  " + std::string(99, 'x') + R"( \u00a0 )"), std::string(99, 'x')},
        {"101 two-byte characters", texts(e100), e100.substr(0, 97 * 2) + "..."},
        {"100 two-byte characters", texts(e100.substr(2)), e100.substr(2)},
        {"cut at the very end", texts("ok").substr(0, texts("ok").size() - 1), std::nullopt},
        {"trailing comma", texts("ok").substr(0, texts("ok").size() - 1) + ",}", std::nullopt},
        {"trailing junk", texts("ok") + "x", std::nullopt},
        {"trailing white space and CR", texts("ok") + " \t\r", "ok"},
        {"leading white space", "  \t" + texts("ok"), "ok"},
        {"form feed is no JSON space", texts("ok") + "\f", std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF" + texts("ok"), std::nullopt},
        {"an array around it", "[" + texts("ok") + "]", std::nullopt},
        {"two objects", texts("ok") + texts("ok"), std::nullopt},
        {"invalid byte in the text", texts("\xFF ok"), "\xEF\xBF\xBD ok"},
        {"cut sequence in the text", texts("\xE6\x97x"), "\xEF\xBF\xBDx"},
        {"cut sequence before the quote", texts("ab\xE6\x97"), "ab\xEF\xBF\xBD"},
        {"surrogate bytes in the text", texts("\xED\xA0\x80z"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"four-byte characters", texts("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"), "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"too high a code point", texts("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"invalid byte outside strings", texts("ok") + "\xFF", std::nullopt},
        {"invalid byte in the key",
         R"({"mess)"
         "\xFF"
         R"(age":{"role":"assistant","content":[{"text":"x"}]}})",
         std::nullopt},
        {"invalid byte in the role",
         R"({"message":{"role":"assistant)"
         "\xFF"
         R"(","content":[{"text":"x"}]}})",
         std::nullopt},
        {"escaped keys and role",
         R"({"\u006dessage":{"r\u006fle":"\u0061ssistant","content":[{"t\u0065xt":"esc keys"}]}})", "esc keys"},
        {"long key", R"({"messagemessagemessage":{"role":"assistant","content":[{"text":"x"}]}})", std::nullopt},
        {"bad escape elsewhere", R"({"pad":"\x",)" + texts("x").substr(1), std::nullopt},
        {"short unicode escape", R"({"pad":"\u12",)" + texts("x").substr(1), std::nullopt},
        {"control character", texts("a\x01"), std::nullopt},
        {"raw tab", texts("a\tb"), std::nullopt},
        {"DEL is text", texts("a\x7F"), "a\x7F"},
        {"literals", R"({"a":[true,false,null],)" + texts("ok").substr(1), "ok"},
        {"broken literal", R"({"a":tru,)" + texts("ok").substr(1), std::nullopt},
        {"number 1e400", with_number("1e400"), "ok"},
        {"number 1e-400", with_number("1e-400"), "ok"},
        {"big integer", with_number("123456789012345678901234567890"), "ok"},
        {"the runtime's number forms",
         R"({"n":[-0,1e+21,5e-324,1E-7,1.7976931348623157e+308],)" + texts("ok").substr(1), "ok"},
        {"big negative integer", with_number("-9223372036854775809"), "ok"},
        {"400-digit integer", with_number("1" + std::string(400, '0')), "ok"},
        {"400-digit integer, small exponent", with_number("1" + std::string(400, '0') + "e-300"), "ok"},
        {"many fraction zeros, big exponent", with_number("0." + std::string(400, '0') + "1e400"), "ok"},
        {"huge exponent", with_number("1e99999999999999999999"), "ok"},
        {"huge negative exponent", with_number("1e-99999999999999999999"), "ok"},
        {"largest double", with_number("1.7976931348623157e308"), "ok"},
        {"rounds down to the largest double", with_number("1.7976931348623158e308"), "ok"},
        {"rounds up past the largest double", with_number("1.7976931348623159e308"), "ok"},
        {"negative zero", with_number("-0.0E+0"), "ok"},
        {"leading zero", with_number("01"), std::nullopt},
        {"no fraction digits", with_number("1."), std::nullopt},
        {"no integer digits", with_number(".5"), std::nullopt},
        {"no exponent digits", with_number("1e+"), std::nullopt},
        {"minus alone", with_number("-"), std::nullopt},
        {"nested 128 deep", deep(128), "deep"},
        {"nested 129 deep", deep(129), std::nullopt},
        {"not an object", "5", std::nullopt},
        {"empty", "", std::nullopt},
    };
}

// The check has two steps: the whole-line reader must give the answer written in the case, and the
// streamed reader must give the same as the whole-line one. A failure thus shows which of the two
// has changed.
TEST(LongLineReply, AgreesWithTheWholeLineReader) {
    for (const auto& c : cases()) {
        std::optional<std::string> w = whole(c.line);
        EXPECT_EQ(w, c.expect) << c.what;
        // Pieces of 1 split every escape and every multi-byte character at each of its bytes. The
        // sizes up to 13 move the cuts about, and 4096 is longer than any of these lines, so it
        // takes each one in a single piece.
        for (size_t chunk : {1, 2, 3, 5, 8, 13, 4096})
            EXPECT_EQ(detail::long_line_reply(c.line, chunk), w) << c.what << ", pieces of " << chunk;
    }
}

// Each line cut short at every length, and changed at random places, must still agree: the
// reader may never take a broken line for JSON nor refuse a sound one.
TEST(LongLineReply, AgreesOnDamagedLines) {
    // The seed is fixed and the numbers are taken with % from the raw generator, whose sequence
    // the C++ standard lays down. The same damage therefore comes back on every run, and a failure
    // can be repeated.
    std::mt19937 rng(11);
    // These are bytes that change the meaning of a line: JSON punctuation, letters and digits that
    // belong to escapes and numbers, and bytes that upset the decoding. \xFF occurs nowhere in
    // UTF-8, \xC3 opens a two-byte character, \x80 only continues one, and \x01 may not stand raw
    // in a JSON string.
    const char bytes[] = {'"', '\\', '}', ']', '{', '[',    ',',    ':',    ' ',   'u',
                          '0', 'e',  '-', '.', 'd', '\xFF', '\xC3', '\x80', '\x01'};
    for (const auto& c : cases()) {
        // The cuts run from the empty line to one byte short of the full line; the full line is
        // left to the test above.
        for (size_t k = 0; k < c.line.size(); ++k) {
            std::string cut = c.line.substr(0, k);
            // The piece size goes from 1 to 7 along with the cut, so neighbouring cuts are read
            // with different seams. There are no expected answers for damaged lines; the
            // whole-line reader alone decides. ASSERT ends the test at the first disagreement.
            ASSERT_EQ(detail::long_line_reply(cut, 1 + k % 7), whole(cut)) << c.what << " cut to " << k;
        }
        // The empty case is passed over because the position is taken modulo the length, and a
        // remainder by zero is undefined.
        for (int round = 0; round < 200 && !c.line.empty(); ++round) {
            std::string l = c.line;
            size_t at = rng() % l.size();
            // The byte is drawn even when the change turns out to be a deletion, so each round
            // uses up the same count of random numbers whichever change is made.
            char b = bytes[rng() % sizeof bytes];
            // The position lies inside the line, so an insertion goes in front of an existing byte
            // and not behind the last one. A replacement may pick the byte already there and leave
            // the line sound, which is a fair case too.
            switch (rng() % 3) {
                case 0: l[at] = b; break;
                case 1: l.insert(l.begin() + static_cast<ptrdiff_t>(at), b); break;
                default: l.erase(at, 1); break;
            }
            ASSERT_EQ(detail::long_line_reply(l, 1 + rng() % 9), whole(l)) << c.what << " changed: " << l;
        }
    }
}

// What get_model read of a line before it streamed long ones: the line decoded lossily, parsed
// whole, its message's model when a string. (That parser passed over a byte-order mark, which the
// store's readers take for no JSON, as the rest of the session store does.)
std::optional<std::string> whole_model(const std::string& line) {
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix without scanning the line.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    // Invalid bytes become U+FFFD before the parse. Inside a string they then count as text, so a
    // name of x, \xFF, y is still a model, while outside a string they break the JSON.
    const std::string text = utf::lossy_utf8(line);
    // The depth is judged on the text before any parsing, so a line nested too deep names no model
    // even when its message has one.
    if (json::text_deeper_than(text)) return std::nullopt;
    auto read = json::parse_agent_value(text);  // as the agent's runtime reads it
    if (!read || !read->is_object()) return std::nullopt;
    const json::Value& v = *read;
    auto m = v.find("message");
    if (m == v.end() || !m->is_object()) return std::nullopt;
    auto model = m->find("model");
    if (model == m->end() || !model->is_string()) return std::nullopt;
    // An empty name is returned as an empty string, not as "no model". The streamed reader has to
    // keep the two apart, as the case "empty name" asks.
    return model->get<std::string>();
}

// This table is for the model reader: cases with written answers, one long name answered by the
// reference, and then the reply lines again, where the right answer is no model.
std::vector<Case> model_cases() {
    // Here the argument is the complete message value, braces included, unlike msg above, which
    // takes only the content.
    auto with = [](const std::string& message) { return R"({"type":"assistant","message":)" + message + "}"; };
    // Only a string model directly inside the last message counts. One at the top level, inside
    // the content or in an earlier message that a later one replaces gives nothing. The model need
    // not come first, so the reader cannot stop at the content. In "cut short" the first 30 bytes
    // are {"type":"assistant","message": and end just before the message's value.
    std::vector<Case> out = {
        {"plain", with(R"({"model":"claude-opus-4-1","role":"assistant"})"), "claude-opus-4-1"},
        {"after the content", with(R"({"role":"assistant","content":[{"type":"text","text":"hi"}],"model":"m"})"), "m"},
        {"escapes", with(R"({"model":"a\u00e9\n\"q\"\\\/ \ud83d\ude00"})"), "a\u00e9\n\"q\"\\/ \U0001F600"},
        {"escaped key", with(R"({"mod\u0065l":"esc"})"), "esc"},
        {"later model wins", with(R"({"model":"first","model":"second"})"), "second"},
        {"later model not a string", with(R"({"model":"first","model":5})"), std::nullopt},
        {"model null", with(R"({"model":null})"), std::nullopt},
        {"model an object", with(R"({"model":{"model":"inner"}})"), std::nullopt},
        {"later message without one", R"({"message":{"model":"a"},"message":{"role":"user"}})", std::nullopt},
        {"later message not an object", R"({"message":{"model":"a"},"message":[]})", std::nullopt},
        {"earlier message without one", R"({"message":{"role":"user"},"message":{"model":"b"}})", "b"},
        {"only in the content", with(R"({"content":[{"type":"text","model":"no"}]})"), std::nullopt},
        {"only at the top", R"({"model":"top","message":{}})", std::nullopt},
        {"longer key", with(R"({"models":"no"})"), std::nullopt},
        {"empty name", with(R"({"model":""})"), ""},
        {"invalid byte in the name", with("{\"model\":\"x\xFFy\"}"), "x\xEF\xBF\xBDy"},
        {"lone surrogate in the name", with(R"({"model":"\ud83d"})"), "\xEF\xBF\xBD"},
        {"number beyond range elsewhere", R"({"n":1e400,)" + with(R"({"model":"m"})").substr(1), "m"},
        {"trailing junk", with(R"({"model":"m"})") + "x", std::nullopt},
        {"cut short", with(R"({"model":"m"})").substr(0, 30), std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + with(R"({"model":"m"})"), std::nullopt},
    };
    // The unit is 20 bytes as UTF-8, so the text is 1000 copies of it. As 4096 leaves a remainder
    // of 16 when divided by 20, successive cuts of that size fall at different places in the unit,
    // among them escapes and wide characters.
    std::string mixed;  // longer than the reader's pieces
    while (mixed.size() < 20000) mixed += "ab\\u00e9\\n\u00e9\u65e5\U0001F600 ";
    // The expected name is filled in on the next line from the whole-line reader. For this case
    // the check of that reader against its expectation holds by itself, and what is tested is the
    // streamed reader.
    out.push_back({"long name", with(R"({"model":")" + mixed + R"("})"), std::nullopt});
    out.back().expect = whole_model(out.back().line);
    // Only the label and the line are taken over. The expectation stored with these lines is the
    // reply text, which would be wrong here.
    for (auto& c : cases()) out.push_back({c.what, c.line, std::nullopt});  // none names a model
    return out;
}

TEST(LongLineModel, AgreesWithTheWholeLineReader) {
    std::mt19937 rng(7);
    const char bytes[] = {'"', '\\', '}', ']', '{', ',', ':', ' ', 'u', '0', 'e', '\xFF', '\xC3', '\x80'};
    for (const auto& c : model_cases()) {
        std::optional<std::string> w = whole_model(c.line);
        EXPECT_EQ(w, c.expect) << c.what;
        for (size_t chunk : {1, 2, 3, 7, 4096})
            EXPECT_EQ(detail::long_line_model(c.line, chunk), w) << c.what << ", pieces of " << chunk;
        // Fewer rounds than in the reply test, over a longer table; the empty line is again left
        // out because of the remainder by its length.
        for (int round = 0; round < 50 && !c.line.empty(); ++round) {
            std::string l = c.line;
            size_t at = rng() % l.size();
            switch (rng() % 3) {
                case 0: l[at] = bytes[rng() % sizeof bytes]; break;
                case 1: l.insert(l.begin() + static_cast<ptrdiff_t>(at), bytes[rng() % sizeof bytes]); break;
                default: l.erase(at, 1); break;
            }
            ASSERT_EQ(detail::long_line_model(l, 1 + rng() % 9), whole_model(l)) << c.what << " changed: " << l;
        }
    }
}

// The class adds nothing to the fixture; it gives these tests a suite name of their own and the
// home directory in which they write transcripts.
class TailModel : public SessionStoreTest {};

// The model of a transcript's last 50 lines, with lines held whole, held and streamed, or let go
// and read again in pieces, against read_last_lines and the whole-line reader.
TEST_F(TailModel, AgreesWithTheLastLinesReadWhole) {
    // The newest line that names a model wins, so the walk goes backwards and stops at the first
    // hit. A failed read comes back as the error, while 50 lines without a model are a success
    // holding an empty optional.
    auto reference = [](const fs::path& p) -> Result<std::optional<std::string>> {
        auto lines = read_last_lines(p, 50);
        if (!lines) return std::move(lines).take_error();
        for (auto it = lines->rbegin(); it != lines->rend(); ++it)
            if (auto m = whole_model(*it)) return m;
        return std::optional<std::string>();
    };
    // The same answer, or the same error (a short file that is not UTF-8).
    auto same = [](const Result<std::optional<std::string>>& a, const Result<std::optional<std::string>>& b) {
        // Two successes must hold equal optionals and two failures equal errors. A success on one
        // side only is a mismatch, and neither the value nor the error is touched on a side that
        // lacks it.
        return a ? (b && *a == *b) : (!b && a.error() == b.error());
    };
    const auto all = model_cases();
    // The line is sound JSON without a message, so it lengthens the file without changing which
    // model is right. At over 70000 bytes it passes 65536 by itself.
    const std::string pad = R"({"pad":")" + std::string(70000, 'p') + R"("})";  // past the 64 KiB of a short file
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        // One round in three goes without the pad. Such a file may be short, and then invalid
        // bytes in its lines must lead to an error and not to an answer.
        std::string bytes = round % 3 == 0 ? "" : pad + "\n";
        // Every fourth round draws up to 60 lines, which can push the first ones out of the window
        // of 50; a model named only there must not be reported. The other rounds stay at 1 to 6
        // lines.
        size_t n = 1 + rng() % (round % 4 == 0 ? 60 : 6);
        for (size_t k = 0; k < n; ++k) bytes += all[rng() % all.size()].line + (rng() % 4 == 0 ? "\r\n" : "\n");
        // This takes away the last newline, so the file ends in an unfinished line, or in a bare
        // \r if that line was given \r\n.
        if (rng() % 3 == 0) bytes.pop_back();
        fs::path p = home.file("-p", std::to_string(round) + ".jsonl", {});
        write_bytes(p, bytes);
        // The reference is read before any Streamed exists in this round, so the changed settings
        // have no part in the wanted answer.
        const auto want = reference(p);
        for (size_t read : {1, 5, 300}) {
            // The object lives for one pass of the loop, and its settings with it, which is why
            // the check after the loop runs with the usual ones. For reads of 1, 5 and 300 the
            // first argument is 2, 3 and 1; the third is drawn from 64 to 4159, so some lines fit
            // within it and others do not.
            Streamed streamed(1 + read % 3, read, 64 + rng() % 4096);
            ASSERT_TRUE(same(last_model_in_tail(p, 50), want)) << "round " << round << ", reads of " << read;
        }
        ASSERT_TRUE(same(last_model_in_tail(p, 50), want)) << "round " << round;  // the seams as they ship
    }
    // A short file that is not UTF-8 fails as read_last_lines does.
    fs::path bad = home.file("-p", "bad.jsonl", {});
    // Without the pad this file stays short, which is what makes the invalid bytes an error here.
    write_bytes(bad, "\xFF\xFE\n");
    auto got = last_model_in_tail(bad, 50);
    // The failure must be established first, since the next line asks for the error.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), reference(bad).error());
}

// Lines for the session check and the first-prompt rule, beside the cases above.
std::vector<std::string> head_lines() {
    // No answers are stored with these lines, because the test compares the readers with
    // themselves, streamed and not. A new line can be added without working out what it should
    // give.
    std::vector<std::string> out = {
        R"({"sessionId":null})",
        R"({"\u0073essionId":1,"type":"user","message":{"content":"escaped key"}})",
        R"({"type":"user","message":{"content":"plain \u00e9\n\"q\""}})",
        R"({"type":"user","isMeta":true,"message":{"content":"meta"}})",
        R"({"type":"user","isMeta":"true","message":{"content":"meta as text"}})",
        R"({"type":"user","isMeta":true,"isMeta":false,"message":{"content":"meta undone"}})",
        R"({"message":{"content":"type after"},"type":"user"})",
        R"({"type":"user","type":"assistant","message":{"content":"later type"}})",
        R"({"type":"user","message":{"content":[{"type":"image","source":{"data":"AAAA"}},{"type":"text","text":"hi"},{"type":"text","text":"there"}]}})",
        R"({"type":"user","message":{"content":[{"text":"text first","type":"text"}]}})",
        R"({"type":"user","message":{"content":[{"type":"text","text":5},{"type":"text","text":"second block"}]}})",
        R"({"type":"user","message":{"content":[{"type":"text","text":"a","text":5},{"type":"text","text":"b"}]}})",
        R"({"type":"user","message":{"content":[{"type":"text","text":"a","type":"image"},{"type":"text","text":"c"}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"}]}})",
        R"({"type":"user","message":{"content":"<command-name>/clear</command-name>"}})",
        R"({"type":"user","message":{"content":" <command-name> spaced"}})",
        R"({"type":"user","message":{"content":[{"type":"text","text":"<local-command-stdout>x"}]}})",
        R"({"type":"user","message":{"content":""}})",
        R"({"type":"user","message":{"content":"first"},"message":{"content":"second message"}})",
        R"({"type":"user","message":{"content":"first","content":"second content"}})",
        R"({"type":"user","message":{"content":"first","content":5}})",
        R"({"type":"user","message":5})",
        R"({"type":"user","message":{"role":"user"}})",
        "{\"type\":\"user\",\"message\":{\"content\":\"bad \xff byte\"}}",
        "{\"type\":\"user\",\"message\":{\"content\":\"ok\"},\"pad\":\"\xe6\x97\"}",
        "{\"type\":\"user\",\"message\":{\"content\":\"\xe6\x97\xa5\xf0\x9f\x98\x80 wide\"}}",
        R"({"type":"user","message":{"content":"\ud83d\ude00 pair"}})",
        R"({"type":"user","message":{"content":"lone \ud83d"}})",
        R"([{"sessionId":1}])",
        "",
        "  ",
    };
    std::string mixed;  // longer than the reader's pieces, with characters of every width
    while (mixed.size() < 20000) mixed += "ab\\u00e9\\n\u00e9\u65e5\U0001F600 ";
    // The same long text goes in twice, once as string content and once inside a text block, the
    // two shapes in which a prompt can stand.
    out.push_back(R"({"type":"user","message":{"content":")" + mixed + R"("}})");
    out.push_back(R"({"type":"user","message":{"content":[{"type":"text","text":")" + mixed + R"("}]}})");
    for (const auto& c : cases()) out.push_back(c.line);
    return out;
}

// Both answers about a file's head travel together, so a single comparison covers them and a
// failure prints the pair.
struct HeadFacts {
    bool session;
    std::optional<std::string> prompt;
    // The defaulted comparison takes in both members, and an absent prompt is unequal to an empty
    // one.
    bool operator==(const HeadFacts&) const = default;
    // googletest finds this operator through the type and uses it to print both sides of a failed
    // ASSERT_EQ.
    friend std::ostream& operator<<(std::ostream& o, const HeadFacts& h) {
        // The brackets make white space at the ends visible and tell an empty prompt, shown as [],
        // from none at all.
        return o << (h.session ? "session, " : "no session, ") << (h.prompt ? "[" + *h.prompt + "]" : "no prompt");
    }
};

// The reference and the streamed runs both go through this function, so only the settings in force
// can make them differ.
HeadFacts head_of(const fs::path& p) { return {is_session_transcript(p), read_first_prompt(p)}; }

class LongLineHead : public SessionStoreTest {};

// The session check and the first prompt of a file whose first line is the case, streamed in
// pieces of every size, against the same file read line by line whole.
TEST_F(LongLineHead, AgreesWithTheWholeLineReader) {
    // This line is a session line and a prompt in its own right. If a reader loses its place at
    // the end of the first line, it misses "later" or finds it wrongly, and the comparison shows
    // it.
    const std::string later = R"({"sessionId":"s","type":"user","message":{"content":"later"}})";
    int files = 0;  // a new file each time: rewriting one makes the file system write it out
    auto check = [&](const std::string& first, const std::string& what, std::initializer_list<size_t> reads) {
        // The first line is tried with \n and more behind it, with \r\n and a last line left open,
        // and alone without any line end. For an empty first line the third form is an empty file.
        for (const std::string& bytes : {first + "\n" + later + "\n", first + "\r\n" + later, first}) {
            fs::path p = home.file("-p", std::to_string(files++) + ".jsonl", {});
            write_bytes(p, bytes);
            // Taken before any Streamed is made, this is the answer with the usual settings. The
            // name hides the function whole for the rest of the loop body.
            HeadFacts whole = head_of(p);
            for (size_t read : reads) {
                // The first argument stays between 1 and 5: reads of 1, 2, 3, 7, 64 and 4096 give
                // 2, 3, 4, 3, 5 and 2. The settings end with each pass, so the next file's
                // reference is again taken without them.
                Streamed streamed(1 + read % 5, read);
                // A failed ASSERT inside a lambda returns from the lambda only, so the loops
                // outside go on and the remaining lines are still checked.
                ASSERT_EQ(head_of(p), whole) << what << ", reads of " << read << ": " << bytes;
            }
        }
    };
    for (const auto& line : head_lines()) check(line, line, {1, 2, 3, 7, 64, 4096});
    std::mt19937 rng(3);
    // \r is included because it can look like part of a line end. \n is not, so the damaged text
    // remains a single first line.
    const char bytes[] = {'"', '\\', '}', ']', '{', '[', ',', ':', ' ', 'u', '0', 'e', '\xFF', '\xC3', '\x80', '\r'};
    for (const auto& line : head_lines()) {
        for (int round = 0; round < 12 && !line.empty(); ++round) {
            std::string l = line;
            size_t at = rng() % l.size();
            switch (rng() % 3) {
                case 0: l[at] = bytes[rng() % sizeof bytes]; break;
                case 1: l.insert(l.begin() + static_cast<ptrdiff_t>(at), bytes[rng() % sizeof bytes]); break;
                default: l.erase(at, 1); break;
            }
            // Each damaged line is read with a single size from 5 to 64, in all three file forms.
            check(l, "changed: " + l, {5 + rng() % 60});
        }
    }
}

// A tool result of 24 MiB before the first prompt: listing and search read past it holding a
// small part of it, and still answer from the lines around it.
TEST_F(LongLines, ListingAndSearchHoldLittleOfALineTheyCannotUse) {
    // A line given in three parts is a head, an amount of filler and a tail; a line given in one
    // part is written as it stands. The unusable line comes first, so nothing can be answered
    // without getting past it.
    fs::path p = transcript(
        {{tool_result_head(), kBig, R"("}]}})"},
         {R"({"sessionId":"big","type":"user","message":{"role":"user","content":"hello there"}})"},
         {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"the reply"}]}})"}});
    const uint64_t size = fs::file_size(p);
    {
        // Each measured call has its own ResourceUse in its own scope, so the cost of one is not
        // counted against the next.
        ResourceUse use;
        auto rows = get_sessions(std::nullopt);
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].title, "hello there");
        EXPECT_LT(use.peak_rise(), kBig / 4);
        // One pass over the file fits the limit with a quarter to spare. Reading the long line a
        // second time would break it.
        EXPECT_LT(use.bytes_read(), size + size / 4);
    }
    // Search ignores case, as the QZNeedle test shows, so finding nothing for IPSUM comes from
    // leaving tool results out and not from the capitals.
    for (const char* q : {"hello", "IPSUM"}) {  // the second is only in the tool result
        ResourceUse use;
        auto got = search(std::string(q));
        EXPECT_LT(use.peak_rise(), kBig / 4) << q;
        // Search may go through the file twice, with a quarter of its size on top; a third pass
        // would not fit.
        EXPECT_LT(use.bytes_read(), 2 * size + size / 4) << q;
        ASSERT_EQ(got.size(), std::string(q) == "hello" ? 1u : 0u) << q;
        // No result is right for the second word, and the checks below would index an empty
        // vector.
        if (got.empty()) continue;
        EXPECT_EQ(got[0].matchCount, 1u);
        EXPECT_EQ(got[0].matches[0].text, "hello there");
        EXPECT_EQ(got[0].lastMessage, "the reply");
        EXPECT_EQ(got[0].firstPrompt, "hello there");
    }
    ResourceUse use;
    auto listed = search(std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].lastMessage, "the reply");
    EXPECT_LT(use.peak_rise(), kBig / 4);
}

// A 24 MiB assistant text found by a word near its end: the snippet and the last message come out
// as for a short text, without the text held.
TEST_F(LongLines, ALongMessageTextIsSearchedWithoutHoldingIt) {
    const std::string head =
        R"({"sessionId":"big","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")";
    transcript({{R"({"sessionId":"big","type":"user","message":{"role":"user","content":"go"}})"},
                {head, kBig, R"(QZNeedle and the rest"}]}})"}});
    // The filler is made of this 19-byte unit and ends on a whole one, so the text in front of the
    // needle can be rebuilt from behind. Three units, 57 bytes, are enough for the 30 that the
    // snippet needs.
    std::string unit = "lorem ipsum dolor \n", before;
    while (before.size() < 40) before = unit + before;
    ResourceUse use;
    auto got = search(std::string("qzneedle"));
    EXPECT_LT(use.peak_rise(), kBig / 4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].matchCount, 1u);
    ASSERT_EQ(got[0].matches.size(), 1u);
    // The snippet keeps 30 characters before the match: one whole unit and the last 11 characters
    // of another, "sum dolor " with its newline. The dots in front mark the cut. None follow,
    // since the text ends 13 characters after the word and is shown to its end.
    EXPECT_EQ(got[0].matches[0].text, "..." + before.substr(before.size() - 30) + "QZNeedle and the rest");
    EXPECT_EQ(got[0].matches[0].role, "assistant");
    std::string start;
    while (start.size() < 97) start += unit;
    // The last message is the start of the text, although the match is near its end: 97 characters
    // are five units of 19 and the "lo" of a sixth.
    EXPECT_EQ(got[0].lastMessage, start.substr(0, 97) + "...");
}

// A long last reply, as the tail reader is set up: read backwards to its start holding little of
// it, then read forwards once more, and what the call holds stays far below the line's size (the
// answer and a fixed part), however long the line.
TEST_F(LongLines, TheLastMessageHoldsLittleOfALongLastReply) {
    // The text opens with two spaces, so the white space at the front must be dropped before the
    // 97 characters are counted.
    const std::string reply_head =
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"  )";
    std::vector<Line> lines(8, Line{R"({"sessionId":"big","type":"user","message":{"content":")", 1, R"("}})"});
    lines.push_back({reply_head, kBig, R"("}]}})"});
    fs::path p = transcript(lines);
    ResourceUse use;
    auto got = get_last_message("big");
    ASSERT_TRUE(got) << got.error();
    // Success alone is not enough: the result may hold no message, and value() below would throw
    // on that.
    ASSERT_TRUE(*got);
    EXPECT_EQ(got->value().substr(0, 11), "lorem ipsum");
    // Twice the long line covers one pass backwards and one forwards. The 2 MiB on top leave room
    // for the short lines and the reads around them, but not for a third pass.
    EXPECT_LT(use.bytes_read(), 2 * kBig + (2u << 20));
    EXPECT_LT(use.peak_rise(), kBig / 4);
}

// A last line longer than the tail reader holds, read from the end holding little of it: a long
// tool result after the reply is read once and passed over; a long reply is let go as it is read
// and read again forwards.
TEST_F(LongLines, TheLastMessageHoldsLittleOfALongLastLine) {
    // Only the third argument departs from the usual long-line setting here: 2 MiB, far below the
    // long line, so that line cannot be held whole. The object stays in force until the end of the
    // test.
    Streamed hold_little(detail::kLongLine, 0, 2u << 20);
    const std::string reply_head =
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"  )";
    std::string unit = "lorem ipsum dolor \n", shown;
    while (shown.size() < 97) shown += unit;
    // This local type hides the Case above. Its read_again is the number of bytes a call may read
    // beyond one pass over the file: the long line once more for a reply, nothing for a tool
    // result.
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::string expect;
        uint64_t read_again;
    } cases[] = {
        {"long reply",
         {{R"({"sessionId":"big","type":"user","message":{"content":"go"}})"}, {reply_head, kBig, R"("}]}})"}},
         shown.substr(0, 97) + "...",
         kBig},
        {"long tool result",
         {{R"({"sessionId":"big","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"the reply"}]}})"},
          {tool_result_head(), kBig, R"("}]}})"}},
         "the reply",
         0}};
    for (const auto& c : cases) {
        fs::path p = transcript(c.lines);
        ResourceUse use;
        auto got = get_last_message("big");
        ASSERT_TRUE(got) << got.error();
        // An absent message is unequal to any string, so this line also covers the result that
        // holds none.
        EXPECT_EQ(*got, c.expect) << c.what;
        EXPECT_LT(use.peak_rise(), kBig / 4) << c.what;
        EXPECT_LT(use.bytes_read(), fs::file_size(p) + c.read_again + (2u << 20)) << c.what;
        // Both cases are looked up as "big", so the transcript of one must be gone before the next
        // is written.
        fs::remove(p);
    }
}

// A last line longer than the tail reader holds is let go while it is read: the memory stays
// small, and a line that cannot name the assistant is not read again.
TEST_F(LongLines, TheLastMessageHoldsLittleOfALineTooLongToHold) {
    Streamed hold_little(detail::kLongLine, 0, 2u << 20);
    fs::path p = transcript(
        {{R"({"sessionId":"big","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"the reply"}]}})"},
         {tool_result_head(), kBig, R"("}]}})"}});
    ResourceUse use;
    auto got = get_last_message("big");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "the reply");
    EXPECT_LT(use.peak_rise(), kBig / 4);
    // One pass over the file and 2 MiB are allowed. Reading the tool result again would add the
    // whole of kBig and go far over.
    EXPECT_LT(use.bytes_read(), fs::file_size(p) + (2u << 20));
}

}  // namespace
