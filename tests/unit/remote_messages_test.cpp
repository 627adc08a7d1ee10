// The remote protocol's records: client messages read from frame texts (a table of valid and
// malformed ones) and the server's messages in their exact wire form.
#include "remote/messages.hpp"

#include <gtest/gtest.h>

using namespace marnel;
using namespace marnel::remote;

namespace {

// One line per message, every field shown, none as "-".
std::string show(const ClientMessage& m) {
    auto opt = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("-"); };
    // One overload for each kind of message. std::visit needs a call for every alternative, so a
    // kind added to ClientMessage won't compile here until it has its own line. The lambda is
    // passed in as a reference because a local struct can't use a local variable of the function
    // around it.
    struct V {
        decltype(opt)& o;
        std::string operator()(const Auth& a) { return "Auth " + a.token; }
        std::string operator()(const PtyWrite& w) { return "PtyWrite " + w.id + " " + w.data; }
        std::string operator()(const PtyResize& r) {
            return "PtyResize " + r.id + " " + std::to_string(r.cols) + "x" + std::to_string(r.rows);
        }
        std::string operator()(const PtySpawn& s) {
            std::string args = "-";
            // Each argument is followed by a comma, so one argument shows as "[--shell-only,]". An
            // empty list shows as "[]" and an absent one as "-", which keeps the two apart.
            if (s.args) {
                args = "[";
                for (const auto& a : *s.args) args += a + ",";
                args += "]";
            }
            return "PtySpawn " + s.id + " " + std::to_string(s.cols) + "x" + std::to_string(s.rows) + " " + o(s.cwd) +
                   " " + args + " " + o(s.session_id);
        }
        std::string operator()(const PtyKill& k) { return "PtyKill " + k.id; }
        std::string operator()(const Invoke& i) {
            // The type name follows the dumped value so that a case also fixes the kind of JSON
            // value that the arguments were read as.
            return "Invoke " + i.request_id + " " + i.command + " " + i.args.dump() + " " + i.args.type_name();
        }
        std::string operator()(const StartWatch& w) { return "StartWatch " + w.watch_id + " " + w.path; }
        std::string operator()(const StopWatch& w) { return "StopWatch " + w.watch_id; }
    };
    return std::visit(V{opt}, m);
}

// An Invoke whose deepest point lies `depth` levels down. The message's own object is the first
// level, so the loops add depth - 1 arrays: nested(127) has 126 opening brackets around the 0.
std::string nested(int depth) {
    std::string s = R"({"type":"Invoke","request_id":"r","command":"c","args":)";
    for (int i = 1; i < depth; ++i) s += "[";
    s += "0";
    for (int i = 1; i < depth; ++i) s += "]";
    return s + "}";
}

TEST(ClientMessages, ValidMessagesRead) {
    struct Case {
        std::string text, want;
    };
    // Members may come in any order, and unknown ones are passed over, such as "cols" on a
    // PtyWrite or "Id" beside "id". The array form gives the tag first and then the fields by
    // position. An optional field that is null reads the same as one left out. Sizes run from 0 to
    // 65535, both ends included. The last case sits right at the nesting bound; one level more is
    // among the malformed texts below.
    const Case cases[] = {
        {R"({"type":"Auth","token":"abc"})", "Auth abc"},
        {R"({"token":"abc","type":"Auth"})", "Auth abc"},
        {R"( ["Auth","abc"] )"
         "\n\t",
         "Auth abc"},
        {R"({"type":"Auth","token":""})", "Auth "},
        {R"({"type":"PtyWrite","id":"t","data":"ls\n","cols":5})", "PtyWrite t ls\n"},
        {R"({"type":"PtyWrite","id":"t","data":"\u00e9\ud83d\ude00"})", "PtyWrite t \xC3\xA9\xF0\x9F\x98\x80"},
        {R"(["PtyResize","t",120,40])", "PtyResize t 120x40"},
        {R"({"type":"PtyResize","id":"t","cols":0,"rows":65535})", "PtyResize t 0x65535"},
        {R"({"type":"PtySpawn","id":"t","cols":80,"rows":24})", "PtySpawn t 80x24 - - -"},
        {R"({"type":"PtySpawn","id":"t","cols":80,"rows":24,"cwd":null,"args":[],"session_id":"s"})",
         "PtySpawn t 80x24 - [] 's'"},
        {R"(["PtySpawn","t",80,24,"/w",["--shell-only"],null])", "PtySpawn t 80x24 '/w' [--shell-only,] -"},
        {R"({"type":"PtyKill","id":"t","Id":"other"})", "PtyKill t"},
        {R"({"type":"Invoke","request_id":"1","command":"get_model","args":null})", "Invoke 1 get_model null null"},
        {R"({"type":"Invoke","request_id":"1","command":"c","args":5})", "Invoke 1 c 5 number"},
        {R"({"type":"Invoke","request_id":"1","command":"c","args":-5})", "Invoke 1 c -5 number"},
        {R"({"type":"Invoke","request_id":"1","command":"c","args":1.5})", "Invoke 1 c 1.5 number"},
        {R"({"type":"Invoke","request_id":"1","command":"c","args":"x"})", "Invoke 1 c \"x\" string"},
        {R"({"type":"Invoke","request_id":"1","command":"c","args":{"b":1,"a":[]}})",
         "Invoke 1 c {\"a\":[],\"b\":1} object"},
        {R"(["StartWatch","w","/tmp/x"])", "StartWatch w /tmp/x"},
        {R"({"type":"StopWatch","watch_id":"w"})", "StopWatch w"},
        // brackets inside a string are text, not nesting
        {R"({"type":"PtyWrite","id":"t","data":")" + std::string(300, '[') + "\\\"\"}",
         "PtyWrite t " + std::string(300, '[') + "\""},
        {nested(127), "Invoke r c " + std::string(126, '[') + "0" + std::string(126, ']') + " array"},
    };
    for (const auto& c : cases) {
        auto m = parse_client_message(c.text);
        // Stops the test on a failed read, because the next line takes the message out of the
        // result.
        ASSERT_TRUE(m) << c.text << ": " << m.error();
        EXPECT_EQ(show(*m), c.want) << c.text;
    }
}

TEST(ClientMessages, IntegersKeepTheirKind) {
    // Three spellings of five: 5 must be stored as unsigned, -5 as signed and 5.0 as floating
    // point. Commands that read a limit or a count depend on this difference, so the reader may
    // not fold them into one kind.
    auto u = parse_client_message(R"({"type":"Invoke","request_id":"1","command":"c","args":{"n":5,"m":-5,"f":5.0}})");
    ASSERT_TRUE(u);
    const auto& a = std::get<Invoke>(*u).args;
    EXPECT_TRUE(a["n"].is_number_unsigned());
    // An unsigned value is an integer too, so the second half is needed to show that -5 was stored
    // as signed.
    EXPECT_TRUE(a["m"].is_number_integer() && !a["m"].is_number_unsigned());
    EXPECT_TRUE(a["f"].is_number_float());
}

TEST(ClientMessages, HugeTextsHaveNoLimit) {
    // 4 MiB (4194304 bytes) in a single string. It is one value at one level, so neither the bound
    // on nesting nor the one on the number of values is touched.
    std::string big(4u << 20, 'x');
    auto m = parse_client_message(R"({"type":"PtyWrite","id":"t","data":")" + big + "\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<PtyWrite>(*m).data.size(), big.size());
}

TEST(ClientMessages, MalformedMessagesFail) {
    // Several texts are one step away from a valid one. 65536 is one past the largest size; 80.0
    // and 8e1 are whole numbers but not written as integers. An Invoke must have "args", though
    // null will do. ["PtySpawn","t",80,24] fails where the object with the same fields reads,
    // because by position the optional fields have to be given as well. A key given twice is
    // refused even when both values agree.
    const std::string cases[] = {
        // not one strict JSON value
        "",
        " ",
        "{",
        R"({"type":"Auth","token":"a"} {"type":"Auth","token":"a"})",
        R"({"type":"Auth","token":"a",})",
        R"(// c
{"type":"Auth","token":"a"})",
        "\xEF\xBB\xBF{\"type\":\"Auth\",\"token\":\"a\"}",
        // binary bytes, invalid UTF-8 in a string
        std::string("\x00\x01\x02", 3),
        "\xff\xfe",
        "{\"type\":\"Auth\",\"token\":\"\xc3\x28\"}",
        // not an object or array
        "\"Auth\"",
        "5",
        "true",
        "null",
        "[]",
        // the tag
        R"({"token":"a"})",
        R"({"type":"auth","token":"a"})",
        R"({"type":"AUTH","token":"a"})",
        R"({"type":"Auth ","token":"a"})",
        R"({"type":5,"token":"a"})",
        R"({"type":null,"token":"a"})",
        R"({"type":"Nope"})",
        R"({"type":"Auth","type":"Auth","token":"a"})",
        R"({"type":"Auth","Type":"x","type":"Auth","token":"a"})",
        // fields
        R"({"type":"Auth","Token":"a"})",
        R"({"type":"Auth","token":null})",
        R"({"type":"Auth","token":5})",
        R"({"type":"Auth","token":"a","token":"a"})",
        R"({"type":"PtyWrite","id":"t"})",
        R"({"type":"PtyResize","id":"t","cols":65536,"rows":1})",
        R"({"type":"PtyResize","id":"t","cols":-1,"rows":1})",
        R"({"type":"PtyResize","id":"t","cols":80.5,"rows":1})",
        R"({"type":"PtyResize","id":"t","cols":80.0,"rows":1})",
        R"({"type":"PtyResize","id":"t","cols":8e1,"rows":1})",
        R"({"type":"PtyResize","id":"t","cols":"80","rows":1})",
        R"({"type":"PtyResize","id":"t","cols":null,"rows":1})",
        R"({"type":"PtySpawn","id":"t","cols":1,"rows":1,"args":[null]})",
        R"({"type":"PtySpawn","id":"t","cols":1,"rows":1,"args":"x"})",
        R"({"type":"PtySpawn","id":"t","cols":1,"rows":1,"cwd":5})",
        R"({"type":"Invoke","request_id":"1","command":"c"})",
        // the array form needs every field and no more
        R"(["PtyResize","t",120])",
        R"(["PtyResize","t",120,40,1])",
        R"(["PtySpawn","t",80,24])",
        R"([5,"a"])",
        R"(["auth","a"])",
        // depth
        nested(128),
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_client_message(c)) << "read: " << c;
}

// An Invoke that only a bound of the reader refuses is answered with the reason; any other
// frame that does not read (a malformed Invoke among them) is dropped unanswered.
TEST(ClientMessages, AnInvokeBeyondTheReadersBoundsIsAnswered) {
    // 200 arrays, which together with the message around them make 201 levels, well past the 127
    // that are read.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // A hundred thousand members: more values than a tree of the text's size may hold.
    std::string keys = "{";
    for (int i = 0; i < 100000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    keys += "}";
    // 600001 zeros at two bytes each, about 1.2 MB of text. The nesting is shallow, so it is the
    // number of values that gets this refused.
    std::string zeros = "[0";
    for (int i = 0; i < 600000; ++i) zeros += ",0";
    zeros += "]";
    const std::string kDeep = "The command was not run: its message nests deeper than 127 levels";
    // Ends at the bracket because figures follow it that differ from case to case; the check below
    // compares the beginning alone.
    const std::string kDense = "The command was not run: its message holds too many values for its size (";
    struct Case {
        const char* name;
        std::string text;
        std::string id;     // "": not answered
        std::string error;  // how the answer's error begins
    };
    const Case cases[] = {
        {"deep args", R"({"type":"Invoke","request_id":"r","command":"c","args":)" + deep + "}", "r", kDeep},
        {"many keys", R"({"type":"Invoke","request_id":"r","command":"c","args":)" + keys + "}", "r", kDense},
        {"dense args", R"({"type":"Invoke","request_id":"r","command":"c","args":)" + zeros + "}", "r", kDense},
        {"the id after the args", R"({"args":)" + deep + R"(,"command":"c","type":"Invoke","request_id":"late"})",
         "late", kDeep},
        {"an escaped id", R"({"type":"Invoke","request_id":"r\u0031","command":"c","args":)" + deep + "}", "r1", kDeep},
        {"unknown members beside it",
         R"({"x":)" + deep + R"(,"type":"Invoke","request_id":"r","command":"c","args":0})", "r", kDeep},
        {"the array form", R"(["Invoke","r","c",)" + deep + "]", "r", kDeep},
        // Not an Invoke that reads but for its size: dropped, as any frame that does not read.
        {"the id a number", R"({"type":"Invoke","request_id":1,"command":"c","args":)" + deep + "}", "", ""},
        {"two ids", R"({"type":"Invoke","request_id":"a","request_id":"b","command":"c","args":)" + deep + "}", "", ""},
        {"two tags", R"({"type":"Invoke","type":"Invoke","request_id":"r","command":"c","args":)" + deep + "}", "", ""},
        {"no args", R"({"type":"Invoke","request_id":"r","command":"c","x":)" + deep + "}", "", ""},
        {"no command", R"({"type":"Invoke","request_id":"r","args":)" + deep + "}", "", ""},
        {"another kind", R"({"type":"PtyWrite","id":"r","data":"d","x":)" + deep + "}", "", ""},
        {"the tag in another case", R"({"type":"invoke","request_id":"r","command":"c","args":)" + deep + "}", "", ""},
        {"the array form short", R"(["Invoke","r",)" + deep + "]", "", ""},
        {"not JSON besides", R"({"type":"Invoke","request_id":"r","command":"c","args":)" + deep, "", ""},
        {"within bounds, malformed", R"({"type":"Invoke","request_id":"r","command":"c"})", "", ""},
        {"within bounds, readable", R"({"type":"Invoke","request_id":"r","command":"c","args":0})", "", ""},
    };
    for (const auto& c : cases) {
        auto r = refused_invoke(c.text);
        if (c.id.empty()) {
            EXPECT_FALSE(r) << c.name << ": answered " << r->request_id;
            continue;
        }
        // A refusal is right only for a text that the normal reader turns down. If both accepted
        // it, a client could be told that a command was not run although it was.
        EXPECT_FALSE(parse_client_message(c.text)) << c.name;
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->request_id, c.id) << c.name;
        EXPECT_EQ(r->error.rfind(c.error, 0), 0u) << c.name << ": " << r->error;
    }
}

TEST(ServerMessages, ExactWireForm) {
    struct Case {
        std::string got, want;
    };
    // The keys are out of order at both levels on purpose: the expected result has them sorted all
    // the way down, inside the array too, while the message's own members keep their fixed order
    // with "type" first.
    json::Value desc = json::Value::parse(R"({"z":{"b":1,"a":2},"a":[{"y":1,"x":2}]})");
    // An absent part leaves its key out: success has no "error", and file_changed without a value
    // has no "data". A JSON null is a value and is written, as "data":null or "result":null.
    // Terminal bytes go as base64, so ff 00 fe becomes "/wD+" and needs no valid UTF-8. An error
    // text does not have that way out, so its stray byte ff is replaced by U+FFFD, the bytes ef bf
    // bd.
    const Case cases[] = {
        {auth_result(true), R"({"type":"AuthResult","success":true})"},
        {auth_result(false, "Invalid token"), R"({"type":"AuthResult","success":false,"error":"Invalid token"})"},
        {pty_output("t", std::string("\xff\x00\xfe", 3)), R"({"type":"PtyOutput","id":"t","data":"/wD+"})"},
        {pty_output("a\"b\\c\n", "hi"), R"({"type":"PtyOutput","id":"a\"b\\c\n","data":"aGk="})"},
        {pty_exit("t"), R"({"type":"PtyExit","id":"t"})"},
        {invoke_result("r", json::Value(nullptr)), R"({"type":"InvokeResult","request_id":"r","result":null})"},
        {invoke_result("r", err("Not a git repository")),
         R"({"type":"InvokeResult","request_id":"r","error":"Not a git repository"})"},
        {invoke_result("r", desc),
         R"({"type":"InvokeResult","request_id":"r","result":{"a":[{"x":2,"y":1}],"z":{"a":2,"b":1}}})"},
        {file_changed("w", std::nullopt), R"({"type":"FileChanged","watch_id":"w"})"},
        {file_changed("w", json::Value(nullptr)), R"({"type":"FileChanged","watch_id":"w","data":null})"},
        {invoke_result("r\x01", err("bad \xff byte")),
         "{\"type\":\"InvokeResult\",\"request_id\":\"r\\u0001\",\"error\":\"bad \xEF\xBF\xBD byte\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    std::string out = pty_output("t", std::string(4096, '\x80'));
    // Base64 turns each started group of 3 bytes into 4 characters: 4096 bytes are 1365 full
    // groups and one more byte, so 1366 * 4 = 5464. The rest of the size is the frame with empty
    // data, so none of those characters may be escaped.
    EXPECT_EQ(out.size(), std::string(R"({"type":"PtyOutput","id":"t","data":""})").size() + 5464);
}

// Broadcast items taken together: a terminal's chunks are one frame whose data is the base64 of
// the joined bytes (not the joined base64 of each), up to that terminal's exit; other terminals'
// items neither split it nor change their own order.
TEST(ServerMessages, TerminalItemsTakenTogether) {
    using pty::PtyEvent;
    struct Case {
        std::vector<PtyEvent> items;
        std::vector<std::string> frames;
    };
    // In the first case "h", "i" and "!" are encoded as one text, "aGkh"; encoded one by one, each
    // would carry its own padding. An exit closes its terminal's frame, so output that follows it
    // starts a new one, and a second exit is sent as well. In the last case the "i" of a arrives
    // after b has ended and still joins a's first frame, which keeps the place of a's first chunk.
    const Case cases[] = {
        {{PtyEvent::output("a", "h"), PtyEvent::output("a", "i"), PtyEvent::output("a", "!")},
         {R"({"type":"PtyOutput","id":"a","data":"aGkh"})"}},
        {{PtyEvent::output("a", "h"), PtyEvent::output("b", std::string("\xff", 1)), PtyEvent::output("a", "i")},
         {R"({"type":"PtyOutput","id":"a","data":"aGk="})", R"({"type":"PtyOutput","id":"b","data":"/w=="})"}},
        {{PtyEvent::output("a", "h"), PtyEvent::exit("a"), PtyEvent::output("a", "i"), PtyEvent::exit("a")},
         {R"({"type":"PtyOutput","id":"a","data":"aA=="})", R"({"type":"PtyExit","id":"a"})",
          R"({"type":"PtyOutput","id":"a","data":"aQ=="})", R"({"type":"PtyExit","id":"a"})"}},
        {{PtyEvent::exit("a"), PtyEvent::output("b", "h"), PtyEvent::exit("b"), PtyEvent::exit("a")},
         {R"({"type":"PtyExit","id":"a"})", R"({"type":"PtyOutput","id":"b","data":"aA=="})",
          R"({"type":"PtyExit","id":"b"})", R"({"type":"PtyExit","id":"a"})"}},
        {{PtyEvent::output("a", "h"), PtyEvent::output("b", "i"), PtyEvent::exit("b"), PtyEvent::output("a", "i")},
         {R"({"type":"PtyOutput","id":"a","data":"aGk="})", R"({"type":"PtyOutput","id":"b","data":"aQ=="})",
          R"({"type":"PtyExit","id":"b"})"}},
    };
    // Whole lists are compared, so the order of the frames and their number count as much as their
    // text.
    for (const auto& c : cases) EXPECT_EQ(pty_frames(c.items), c.frames);
}

}  // namespace
