#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "app/bridge.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::app;
using json::Value;

namespace {

// Collects what the host would send to the page.
class Collect : public PageSink {
public:
    void post(std::string m) override {
        // The lock covers the append, so a waiter that wakes sees the message and the new count
        // together.
        std::lock_guard<std::mutex> g(m_);
        msgs_.push_back(Value::parse(m));
        cv_.notify_all();
    }
    // Waits until n messages are there and answers them.
    std::vector<Value> wait(size_t n) {
        std::unique_lock<std::mutex> lk(m_);
        // The count is tested before sleeping, so messages that came earlier are not missed. After
        // 120 seconds the wait gives up and returns what is there, so callers must check the size.
        // Nothing is removed from the list: n counts from the first message, and the result may
        // hold more than n.
        cv_.wait_for(lk, std::chrono::seconds(120), [&] { return msgs_.size() >= n; });
        return msgs_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Value> msgs_;
};

// Platform services that record what they were asked and answer at once.
class Scripted : public PageServices {
public:
    std::string watched;
    // Kept so that a test can raise a notice itself, after the watch call has been answered.
    std::function<void(const WatchNotice&)> notify_fn;
    // Starts as a text no test sends, so a call that sets null can be told from no call at all.
    std::optional<std::string> theme = "unset";
    std::string opened;
    OpenDialogOptions dialog;

    void open_dialog(const OpenDialogOptions& o,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        dialog = o;
        // The callback runs before this method returns and hands over two paths whatever was
        // asked. The bridge must narrow them: without "multiple" the page gets "/chosen/one", with
        // it the array of both.
        done(std::vector<std::string>{"/chosen/one", "/chosen/two"});
    }
    Result<uint64_t> watch(const std::string& path, bool, uint32_t,
                           std::function<void(const WatchNotice&)> n) override {
        watched = path;
        notify_fn = std::move(n);
        // The number comes back as the value of the fs.watch answer, which ties that answer to
        // this service.
        return uint64_t{41};
    }
    Status open_target(const std::string& t) override {
        opened = t;
        return ok_status();
    }
    Status set_theme(const std::optional<std::string>& t) override {
        theme = t;
        return ok_status();
    }
};

// The sink and the services must be declared before the bridge, since members are initialised in
// order and the bridge is built from both. The same sink is also given to the app, so answers and
// events land in one list.
struct Fixture {
    std::shared_ptr<Collect> sink = std::make_shared<Collect>();
    std::shared_ptr<Scripted> services = std::make_shared<Scripted>();
    Bridge bridge{sink, make_sink_app(sink, nullptr), services};

    // Good for the first message of a fixture only: on a second call wait(1) would return at once
    // with the old answer, and the size check would fail or miss the new one.
    Value one(const std::string& text) {
        bridge.receive(text);
        auto all = sink->wait(1);
        EXPECT_EQ(all.size(), 1u) << text;
        // A timeout gives a null value, so the caller's comparison fails; back() on an empty
        // vector would be undefined.
        return all.empty() ? Value() : all.back();
    }
};

}  // namespace

TEST(Bridge, UnknownCommandIsRejectedByName) {
    Fixture f;
    Value a = f.one(R"({"kind":"invoke","id":7,"cmd":"no_such_command","args":{}})");
    // The whole message is compared, so an extra or missing key fails too.
    EXPECT_EQ(a, Value::parse(R"({"kind":"answer","id":7,"ok":false,"error":"Command no_such_command not found"})"));
}

TEST(Bridge, CommandAnswersWithItsValue) {
    // Declared before the fixture, so it is destroyed after it and the command runs with the
    // temporary home in place.
    testkit::TempHome home;
    Fixture f;
    // The message carries no args at all, which is accepted; args of another type are refused, as
    // the next test shows.
    Value a = f.one(R"({"kind":"invoke","id":3,"cmd":"run_doctor"})");
    EXPECT_EQ(a["id"], 3);
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["value"]["status"], "ok");
}

TEST(Bridge, EveryCallIsAnsweredEvenWhenItsMessageIsBroken) {
    // Each text is broken in a different place but has a readable id. The first holds half of a
    // surrogate pair, which cannot be read as a string, and still id 5 must be found so that the
    // page's call does not hang.
    struct Case {
        const char* text;
        uint64_t id;
        const char* error;
    } cases[] = {
        {R"({"kind":"invoke","id":5,"cmd":"x","args":{"s":"\ud800"}})", 5,
         "The message of this call could not be read"},
        {R"({"kind":"invoke","id":6,"cmd":"run_doctor","args":[1]})", 6, "The arguments of a call must be an object"},
        {R"({"kind":"invoke","id":8,"args":{}})", 8, "A command call needs a command name"},
        {R"({"kind":"platform","id":9,"args":{}})", 9, "A platform call needs a service name"},
        {R"({"kind":"teleport","id":10})", 10, "Unknown message kind \"teleport\""},
    };
    for (const auto& c : cases) {
        Fixture f;
        Value a = f.one(c.text);
        EXPECT_EQ(a["id"], c.id) << c.text;
        EXPECT_EQ(a["ok"], false) << c.text;
        EXPECT_EQ(a["error"], c.error) << c.text;
    }
}

// A call whose answer cannot be sent (memory runs out while its message is made) is answered
// with that failure, and nothing is thrown to the host's event loop.
TEST(Bridge, ACallWhoseAnswerCannotBeSentIsAnsweredWithItsFailure) {
    struct Refusing : Collect {
        int refused = 0;
        void post(std::string m) override {
            // Only the first post throws: refused is 0 then and 1 afterwards, so the second
            // message, the one about the failure, gets through.
            if (refused++ == 0) throw std::bad_alloc();
            Collect::post(std::move(m));
        }
    };
    auto sink = std::make_shared<Refusing>();
    Bridge bridge{sink, make_sink_app(sink, nullptr), std::make_shared<Scripted>()};
    EXPECT_NO_THROW(bridge.receive(R"({"kind":"invoke","id":4,"cmd":"no_such_command","args":{}})"));
    auto all = sink->wait(1);
    ASSERT_EQ(all.size(), 1u);
    // The answer that was lost would have said that the command was not found. The page sees the
    // failure to send instead, under the same id.
    EXPECT_EQ(all[0], Value::parse(R"({"kind":"answer","id":4,"ok":false,"error":"Out of memory"})"));
}

TEST(Bridge, MessageWithoutIdIsDropped) {
    Fixture f;
    // Three messages without a usable id: not JSON, no id, and a negative one. There is no call to
    // answer, so they must leave nothing in the sink.
    f.bridge.receive("not json");
    f.bridge.receive(R"({"kind":"invoke","cmd":"run_doctor"})");
    f.bridge.receive(R"({"kind":"invoke","id":-1,"cmd":"run_doctor"})");
    // A marker: its answer must be the first and only message, which shows that the ones before it
    // were dropped and that the bridge still works after them.
    f.bridge.receive(R"({"kind":"invoke","id":2,"cmd":"no_such"})");
    auto all = f.sink->wait(1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["id"], 2);
}

TEST(Bridge, KeysMessagesSayWhetherTheFocusIsInATextFieldAndGetNoAnswer) {
    Fixture f;
    EXPECT_FALSE(f.bridge.page_editing());
    f.bridge.receive(R"({"kind":"keys","editing":true})");
    // Read right after receive with no wait, so the state must be set before receive returns.
    EXPECT_TRUE(f.bridge.page_editing());
    f.bridge.receive(R"({"kind":"keys","editing":"no"})");  // not a yes or no: nothing changes
    // A missing value is treated like a wrong one, so the true from the first message stands.
    f.bridge.receive(R"({"kind":"keys"})");
    EXPECT_TRUE(f.bridge.page_editing());
    f.bridge.receive(R"({"kind":"keys","editing":false})");
    EXPECT_FALSE(f.bridge.page_editing());
    f.bridge.receive(R"({"kind":"invoke","id":3,"cmd":"no_such"})");
    auto all = f.sink->wait(1);
    ASSERT_EQ(all.size(), 1u);  // the call's answer, nothing for the keys messages
    EXPECT_EQ(all[0]["id"], 3);
}

TEST(Bridge, EventNamesTravelAsJsonText) {
    auto sink = std::make_shared<Collect>();
    SinkPageLink link(sink);
    // The payload is JSON text, not a plain string: the inner quotes make it the string "settings"
    // in the message.
    link.emit("menu-event", "\"settings\"");
    // An ordinary event name may hold quotes and script characters; it must arrive unchanged as a
    // JSON string.
    link.emit("a\"b');alert(1);//", "null");
    link.emit("pty-output-tab-1/split:2_x", "[104,105]");
    // After the pty-output- and pty-exit- prefixes the rest is an id and is checked. Quotes,
    // brackets or a space in it make the event vanish, while letters beyond ASCII, a slash, a
    // colon and an underscore pass.
    link.emit("pty-output-ab');x", "[1]");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" would
    // be read as part of \xa4. The empty payload must arrive as null.
    link.emit("pty-exit-t\xc3\xa4"
              "b",
              "");
    link.emit("pty-exit-bad id", "");
    auto all = sink->wait(4);
    // Six events went out and two had a bad id, so four arrive, in the order of sending.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], Value::parse(R"({"kind":"event","event":"menu-event","payload":"settings"})"));
    EXPECT_EQ(all[1]["event"], "a\"b');alert(1);//");
    EXPECT_EQ(all[2]["event"], "pty-output-tab-1/split:2_x");
    EXPECT_EQ(all[2]["payload"], Value::parse("[104,105]"));
    EXPECT_EQ(all[3]["event"], "pty-exit-t\xc3\xa4"
                               "b");
    EXPECT_TRUE(all[3]["payload"].is_null());
}

// A carrier of bytes: what it was handed, text messages and byte events in one order.
class ByteCollect : public PageSink {
public:
    void post(std::string m) override { got.push_back("text " + m); }
    void post_bytes(std::string_view event, std::string_view bytes) override {
        got.push_back("bytes " + std::string(event) + " " + std::string(bytes));
    }
    std::vector<std::string> got;
};

TEST(Bridge, ByteEventsKeepTheirBytesAndTheirPlaceAmongMessages) {
    auto sink = std::make_shared<ByteCollect>();
    SinkPageLink link(sink);
    // The length is given because the leading NUL would end the text. Eight bytes reach up to e2,
    // so the numbers expected further down end with 226.
    const std::string raw("\x00\x1b[31m\xff\xe2\x95", 8);  // a NUL, an escape, a cut character
    link.emit_bytes("pty-output-tab-1/split:2_x", raw);
    link.emit_bytes("pty-output-bad id", "x");  // not a plain id: dropped like its other events
    link.emit("pty-exit-tab-1/split:2_x", "null");
    ASSERT_EQ(sink->got.size(), 2u);
    EXPECT_EQ(sink->got[0], "bytes pty-output-tab-1/split:2_x " + raw);
    EXPECT_EQ(sink->got[1].substr(0, 5), "text ");

    // A carrier that moves text only gets the bytes as a JSON array of numbers.
    auto plain = std::make_shared<Collect>();
    // Collect does not override post_bytes, so this link has a sink that handles text alone.
    SinkPageLink text_link(plain);
    text_link.emit_bytes("pty-output-t", raw);
    auto all = plain->wait(1);
    ASSERT_EQ(all.size(), 1u);
    // Bytes are written as unsigned numbers: ff is 255, not -1.
    EXPECT_EQ(all[0]["payload"], Value::parse("[0,27,91,51,49,109,255,226]"));
}

TEST(Bridge, BinaryEventFrameIsKindNameLengthNameThenBytes) {
    const std::string raw("\x00\x01\xff", 3);
    // One kind byte 01, the name's length in two bytes with the high one first, the name, then the
    // raw bytes. The length counts bytes, not characters: "pty-output-" is 11 and the last letter
    // takes 2 in UTF-8, giving 13 or 0d, and 3 + 13 makes the 16 given here.
    EXPECT_EQ(binary_event_frame("pty-output-\xc3\xa4", raw), std::string("\x01\x00\x0dpty-output-\xc3\xa4", 16) + raw);
    EXPECT_EQ(binary_event_frame("e", ""), std::string("\x01\x00\x01"
                                                       "e",
                                                       4));
    std::string batch;
    append_to_event_batch(batch, binary_event_frame("e", "ab"));
    append_to_event_batch(batch, std::string(300, 'x'));
    // The batch opens with one byte 02, written once, and puts a four-byte length, high byte
    // first, before each frame. The first frame has 3 + 1 + 2 = 6 bytes, the second 300, which is
    // 01 2c. The fixed part is therefore 1 + 4 + 6 + 4 = 15 bytes.
    EXPECT_EQ(batch, std::string("\x02\x00\x00\x00\x06\x01\x00\x01"
                                 "eab"
                                 "\x00\x00\x01\x2c",
                                 15) +
                         std::string(300, 'x'));
}

TEST(Bridge, PlatformCallsAreCheckedThenServed) {
    testkit::TempHome home;
    // Pasted into the expected JSON as it is, so the path must not hold a quote or a backslash.
    const std::string h = home.path().string();
    // The table mixes refusals with served calls. A service that is not allowed and one that is
    // not available get different errors. In path.join "/a/b" with "../c" gives "/a/c", and "d/"
    // then gives "/a/c/d" without its last slash.
    struct Case {
        std::string text;
        std::string answer;  // the expected answer, id 1
    } cases[] = {
        {R"({"kind":"platform","id":1,"service":"window.show"})",
         R"({"kind":"answer","id":1,"ok":false,"error":"window.show not allowed"})"},
        {R"({"kind":"platform","id":1,"service":"pty.spawn_shell","args":{"file":"sh"}})",
         R"({"kind":"answer","id":1,"ok":false,"error":"pty.spawn_shell not allowed"})"},
        {R"({"kind":"platform","id":1,"service":"fs.watch","args":{"path":"/etc","onEvent":"__CHANNEL__:4"}})",
         R"({"kind":"answer","id":1,"ok":false,"error":"forbidden path: /etc"})"},
        {R"({"kind":"platform","id":1,"service":"shell.open","args":{"path":"file:///etc/passwd"}})",
         R"({"kind":"answer","id":1,"ok":false,"error":"Not allowed to open file:///etc/passwd"})"},
        {R"({"kind":"platform","id":1,"service":"window.set_theme","args":{"theme":"blue"}})",
         R"({"kind":"answer","id":1,"ok":false,"error":"invalid args `theme` for window.set_theme: expected \"dark\", \"light\" or null"})"},
        {R"({"kind":"platform","id":1,"service":"window.title"})",
         R"({"kind":"answer","id":1,"ok":false,"error":"window.title is not available"})"},
        {R"({"kind":"platform","id":1,"service":"path.join","args":{"paths":["/a/b","../c","d/"]}})",
         R"({"kind":"answer","id":1,"ok":true,"value":"/a/c/d"})"},
        {R"({"kind":"platform","id":1,"service":"path.resolve_directory","args":{"directory":"home"}})",
         R"({"kind":"answer","id":1,"ok":true,"value":")" + h + R"("})"},
        {R"({"kind":"platform","id":1,"service":"dialog.open","args":{"directory":true,"title":"Select Project Folder"}})",
         R"({"kind":"answer","id":1,"ok":true,"value":"/chosen/one"})"},
        {R"({"kind":"platform","id":1,"service":"dialog.open","args":{"multiple":true}})",
         R"({"kind":"answer","id":1,"ok":true,"value":["/chosen/one","/chosen/two"]})"},
        {R"({"kind":"platform","id":1,"service":"dialog.open","args":{"filters":[{"name":"Images"}]}})",
         R"({"kind":"answer","id":1,"ok":false,"error":"invalid args `filters` for dialog.open: invalid args `extensions` for dialog.open: missing"})"},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.one(c.text), Value::parse(c.answer)) << c.text;
    }
}

TEST(Bridge, WatchServesTheNormalisedPathAndSendsNoticesOnItsChannel) {
    testkit::TempHome home;
    Fixture f;
    // The "." and the "sub/.." must be folded away before the path is handed to the service, which
    // sees ".marnel/session-event.json" under the home.
    const std::string p = home.path().string() + "/.marnel/./sub/../session-event.json";
    Value a = f.one(R"({"kind":"platform","id":4,"service":"fs.watch","args":{"path":")" + p +
                    R"(","recursive":false,"delayMs":2000,"onEvent":"__CHANNEL__:12"}})");
    EXPECT_EQ(a, Value::parse(R"({"kind":"answer","id":4,"ok":true,"value":41})"));
    EXPECT_EQ(f.services->watched, home.path().string() + "/.marnel/session-event.json");
    // Stops the test here if no callback was kept, since calling an empty std::function throws.
    ASSERT_TRUE(f.services->notify_fn);
    f.services->notify_fn(WatchNotice{WatchKind::Modify, {f.services->watched}});
    // The answer to the watch call is still the first message, so the notice is the second. Its
    // channel number 12 is taken from the onEvent text.
    auto all = f.sink->wait(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["kind"], "channel");
    EXPECT_EQ(all[1]["channel"], 12);
    EXPECT_EQ(all[1]["item"]["kind"], "modify");
    EXPECT_EQ(all[1]["item"]["paths"][0], f.services->watched);
}

TEST(Bridge, ThemeAndOpenerReachTheServices) {
    Fixture f;
    f.one(R"({"kind":"platform","id":1,"service":"window.set_theme","args":{"theme":null}})");
    EXPECT_EQ(f.services->theme, std::nullopt);
    // A second fixture, because one() expects a single message in the sink.
    Fixture g;
    g.one(R"({"kind":"platform","id":1,"service":"shell.open","args":{"path":"https://example.com/x"}})");
    EXPECT_EQ(g.services->opened, "https://example.com/x");
}
