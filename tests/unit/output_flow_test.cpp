// A terminal's output held back while the page sits on a full window, through the page's own
// flow messages, and every byte still arriving once the page catches up.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/bridge.hpp"
#include "pty/pty_manager.hpp"
#include "pty_test_page.hpp"

using namespace marnel;
using namespace std::chrono_literals;
using pty_test::RecordingPage;

namespace {

constexpr size_t kWindow = 16 * 1024;
constexpr size_t kTotal = 1 << 20;

platform::PtyCommand sh(const std::string& script) {
    platform::PtyCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

void say(commands::PageLink& page, const std::string& text) { page.flow().receive(json::Value::parse(text)); }

// Output settles when the window is full and nothing more arrived for a while. The child may
// take long to start on a loaded machine: a quiet spell before the window is full is no sign.
size_t settled_bytes(RecordingPage& page, const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (page.log(id).bytes.size() < kWindow && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    size_t last = page.log(id).bytes.size();
    for (;;) {
        std::this_thread::sleep_for(150ms);
        size_t now = page.log(id).bytes.size();
        if (now == last) return now;
        last = now;
    }
}

// The child writes 1 MiB and then "done"; `stty raw` keeps the bytes as they are.
const char* kFlood = "stty raw -echo; head -c 1048576 /dev/zero | tr '\\0' x; echo done";

}  // namespace

TEST(OutputFlow, AFullWindowHoldsTheTerminalBackUntilThePageAcknowledges) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    say(*page, R"({"event":"pty-output-f","window":16384})");
    ASSERT_TRUE(mgr.start(page, "f", 80, 24, sh(kFlood), "/"));

    size_t held = settled_bytes(*page, "f");
    EXPECT_GE(held, kWindow);
    EXPECT_LT(held, kWindow + 4096) << "one chunk past a full window at most";

    // Acknowledging what arrived lets the rest through, in order and complete.
    size_t acked = 0;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!page->wait_text("f", "done", 1ms) && std::chrono::steady_clock::now() < deadline) {
        size_t have = page->log("f").bytes.size();
        if (have > acked) say(*page, R"({"event":"pty-output-f","consumed":)" + std::to_string(have - acked) + "}");
        acked = have;
        std::this_thread::sleep_for(1ms);
    }
    auto log = page->log("f");
    ASSERT_NE(log.bytes.find("done"), std::string::npos);
    EXPECT_EQ(log.bytes.find_first_not_of('x'), kTotal);
    EXPECT_LE(log.largest_chunk, 4096u);
    EXPECT_TRUE(page->wait_exits("f", 1));
    EXPECT_TRUE(mgr.kill("f"));
}

// Whatever ends the page's part in it — the window closed, a new page, the terminal killed —
// a held-back terminal goes on at once.
TEST(OutputFlow, AHeldBackTerminalGoesOnWhenThePageLetsGo) {
    struct Case {
        const char* name;
        std::function<void(commands::PageLink&, pty::PtyManager&)> let_go;
        bool all_bytes;
    } cases[] = {
        {"window closed",
         [](commands::PageLink& p, pty::PtyManager&) { say(p, R"({"event":"pty-output-h","window":0})"); }, true},
        {"new page", [](commands::PageLink& p, pty::PtyManager&) { p.flow().reset(); }, true},
        {"killed", [](commands::PageLink&, pty::PtyManager& m) { EXPECT_TRUE(m.kill("h")); }, false},
    };
    for (const auto& c : cases) {
        pty::PtyManager mgr;
        auto page = std::make_shared<RecordingPage>();
        say(*page, R"({"event":"pty-output-h","window":16384})");
        ASSERT_TRUE(mgr.start(page, "h", 80, 24, sh(kFlood), "/")) << c.name;
        ASSERT_LT(settled_bytes(*page, "h"), kWindow + 4096) << c.name;
        c.let_go(*page, mgr);
        EXPECT_TRUE(page->wait_exits("h", 1, 120s)) << c.name;
        if (c.all_bytes) {
            EXPECT_TRUE(page->wait_text("h", "done")) << c.name;
            EXPECT_EQ(page->log("h").bytes.find_first_not_of('x'), kTotal) << c.name;
            EXPECT_TRUE(mgr.kill("h")) << c.name;
        }
    }
}

// Only what the page asked for is limited: other terminals, and messages it could not have meant.
TEST(OutputFlow, OnlyTheWindowsThePageOpenedHoldAnythingBack) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    for (const char* m : {R"({"event":"pty-output-o","window":-5})", R"({"event":"pty-output-o","window":"16"})",
                          R"({"window":16})", R"({"event":"pty-output-o","consumed":1.5})", R"([1,2])"})
        say(*page, m);
    say(*page, R"({"event":"pty-output-other","window":16})");
    ASSERT_TRUE(mgr.start(page, "o", 80, 24, sh(kFlood), "/"));
    EXPECT_TRUE(page->wait_text("o", "done", 120s));
    EXPECT_TRUE(mgr.kill("o"));
}

// The page's flow messages reach the page link's gates through the bridge and are never answered.
TEST(OutputFlow, TheBridgeTakesFlowMessagesWithoutAnswering) {
    struct Quiet : app::PageSink {
        std::atomic<int> posts{0};
        void post(std::string) override { ++posts; }
    };
    auto sink = std::make_shared<Quiet>();
    app::Bridge bridge(sink, app::make_sink_app(sink, nullptr), nullptr);
    bridge.receive(R"({"kind":"flow","event":"pty-output-b","window":8})");
    auto gate = bridge.app()->page->flow().gate("pty-output-b");
    gate->sent(8);
    auto waited = std::async(std::launch::async, [&] { gate->wait_room(nullptr); });
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
    // Held back, it goes on only once half the window is free.
    bridge.receive(R"({"kind":"flow","event":"pty-output-b","consumed":3})");
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
    bridge.receive(R"({"kind":"flow","event":"pty-output-b","consumed":1})");
    EXPECT_EQ(waited.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(sink->posts.load(), 0);
}
