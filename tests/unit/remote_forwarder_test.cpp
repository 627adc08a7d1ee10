#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "remote/forwarder.hpp"
#include "support/broadcast.hpp"

using marnel::remote::forward_broadcast;
using marnel::remote::LagReport;
using B = marnel::Broadcast<int>;
using namespace std::chrono_literals;

namespace {

uint64_t missed_in(const std::vector<std::string>& lines) {
    uint64_t sum = 0;
    static const std::regex re(R"(^\[RemoteServer\] Broadcast lagged, missed (\d+) messages$)");
    for (const auto& l : lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, re)) << l;
        if (m.size() == 2) sum += std::stoull(m[1]);
    }
    return sum;
}

}  // namespace

TEST(RemoteForwarder, TheFirstLagIsReportedAtOnceAndTheOldestHeldItemsFollow) {
    auto [tx, rx] = B::channel(256);
    for (int i = 0; i < 300; ++i) tx.send(i);
    tx = B::Sender();  // the end of the broadcast once everything held is read
    LagReport lag("Broadcast lagged");
    std::vector<int> sent;
    std::vector<std::string> lines;
    forward_broadcast(
        rx, lag,
        [&](int i) {
            sent.push_back(i);
            return true;
        },
        [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, std::vector<std::string>{"[RemoteServer] Broadcast lagged, missed 44 messages"});
    std::vector<int> want(256);
    std::iota(want.begin(), want.end(), 44);
    EXPECT_EQ(sent, want);
}

// A producer far faster than the client makes every receive a lag: one line per interval,
// whatever the number of lags, and the lines together count every item lost.
TEST(RemoteForwarder, AFloodGivesOneLinePerIntervalWithEveryLossCounted) {
    auto [tx, rx] = B::channel(256);
    auto now = LagReport::Clock::time_point{} + 1h;
    LagReport lag("Broadcast lagged", 1s, [&] { return now; });
    int produced = 0, delivered = 0;
    tx.send(produced++);
    std::vector<std::string> lines;
    forward_broadcast(
        rx, lag,
        [&](int) {
            ++delivered;
            if (delivered == 100) now += 1s;
            if (delivered == 200) tx = B::Sender();
            if (delivered < 200)
                for (int i = 0; i < 300; ++i) tx.send(produced++);
            return true;
        },
        [&](const std::string& l) { lines.push_back(l); });
    // The first lag, the sum at the lag after the second passed, the rest when the loop ended.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(missed_in(lines), uint64_t(produced - delivered));
}

TEST(RemoteForwarder, AHeldCountIsLoggedOnceTheIntervalEndsThoughNoMoreItemsCome) {
    auto [tx, rx] = B::channel(256);
    for (int i = 0; i < 300; ++i) tx.send(i);
    LagReport lag("Broadcast lagged", 20ms);
    auto canceller = rx.canceller();
    std::promise<void> second;
    std::vector<std::string> lines;
    bool pushed = false;
    std::thread loop([&] {
        forward_broadcast(
            rx, lag,
            [&](int) {
                if (!pushed) {
                    pushed = true;
                    for (int i = 0; i < 300; ++i) tx.send(1000 + i);  // a second lag, held
                }
                return true;
            },
            [&](const std::string& l) {
                lines.push_back(l);
                if (lines.size() == 2) second.set_value();
            });
    });
    // The loop now waits for items that do not come; the held count's line comes anyway.
    bool came = second.get_future().wait_for(120s) == std::future_status::ready;
    canceller.cancel();
    loop.join();
    ASSERT_TRUE(came);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(missed_in(lines), 44u + 299u);
}

TEST(RemoteForwarder, AFailedSendEndsTheLoopAndTheHeldCountIsLogged) {
    auto [tx, rx] = B::channel(256);
    auto now = LagReport::Clock::time_point{} + 1h;
    LagReport lag("Broadcast lagged", 1s, [&] { return now; });
    for (int i = 0; i < 300; ++i) tx.send(i);
    std::vector<std::string> lines;
    int sends = 0;
    forward_broadcast(
        rx, lag,
        [&](int) {
            if (++sends == 1)
                for (int i = 0; i < 300; ++i) tx.send(i);
            return sends < 2;  // the client is gone at the second frame
        },
        [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(missed_in(lines), 44u + 299u);
}

// A stream's items (here: 100 and up) let the stream run on before they are sent: what the
// terminal gave meanwhile goes in the same batch, after them; a lag or the end found then comes
// after that batch; an item that is no stream's goes at once. The linger is where the test sends.
TEST(RemoteForwarder, AStreamLingersAndWhatCameMeanwhileGoesInItsBatch) {
    using Batches = std::vector<std::vector<int>>;
    struct Case {
        const char* what;
        int first;
        std::function<void(B::Sender&)> meanwhile;
        Batches want;
        uint64_t missed;
    };
    const Case cases[] = {
        {"items came", 100, [](B::Sender& tx) { tx.send(1), tx.send(2); }, {{100, 1, 2}}, 0},
        {"no stream", 1, [](B::Sender& tx) { tx.send(2); }, {{1}}, 0},
        {"the end came", 100, [](B::Sender& tx) { tx = B::Sender(); }, {{100}}, 0},
        {"a lag came",
         100,
         [](B::Sender& tx) {
             for (int i = 1; i <= 10; ++i) tx.send(i);
         },
         {{100}, {7, 8, 9, 10}},
         6},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = B::channel(4);
        tx.send(c.first);
        auto now = LagReport::Clock::time_point{} + 1h;
        LagReport lag("Broadcast lagged", 1s, [&] { return now; });
        Batches batches;
        std::vector<std::string> lines;
        int lingers = 0;
        marnel::remote::forward_gathered(
            rx, lag, 64, [](const std::vector<int>& items) { return items.back() >= 100; },
            [&] {
                ++lingers;
                c.meanwhile(tx);
            },
            [&](const std::vector<int>& items) {
                batches.push_back(items);
                tx = B::Sender();  // what is held still comes, then the end
                return true;
            },
            [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(batches, c.want) << c.what;
        EXPECT_EQ(lingers, c.first >= 100 ? 1 : 0) << c.what;
        EXPECT_EQ(missed_in(lines), c.missed) << c.what;
    }
}
