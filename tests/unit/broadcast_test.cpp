/*
 * Checks a channel in which every receiver reads the same items at its own pace from one buffer of
 * limited size. A send goes through even when a receiver is behind; the oldest items then give
 * way, and that receiver learns the number lost before it gets the next item. A receive ends in
 * one of four ways: an item, a loss, empty or closed. The tests also pin when the channel ends and
 * when it lets go of an item.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/broadcast.hpp"

using marnel::Broadcast;
using B = Broadcast<int>;
using namespace std::chrono_literals;

TEST(Broadcast, EveryReceiverGetsEveryItemInOrder) {
    auto [tx, rx1] = B::channel(256);
    auto rx2 = tx.subscribe();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(i));
    // The first receiver is drained completely before the second starts, so taking an item from
    // one must not take it from the other.
    for (auto* rx : {&rx1, &rx2})
        for (int i = 0; i < 10; ++i) {
            auto r = rx->recv();
            ASSERT_TRUE(r.is_item());
            EXPECT_EQ(*r.item, i);
        }
    EXPECT_TRUE(rx1.try_recv().is_empty());
}

TEST(Broadcast, ALaggingReceiverIsToldHowManyItLost) {
    auto [tx, rx] = B::channel(256);
    for (int i = 0; i < 300; ++i) tx.send(i);
    auto r = rx.recv();
    ASSERT_TRUE(r.is_lagged());
    // 300 items into 256 places: 0 to 43 are pushed out, 44 in number, and reading goes on at 44.
    EXPECT_EQ(r.missed, 44u);
    for (int i = 44; i < 300; ++i) {
        auto next = rx.recv();
        ASSERT_TRUE(next.is_item());
        EXPECT_EQ(*next.item, i);
    }
}

TEST(Broadcast, AReceiverGetsOnlyWhatWasSentAfterItSubscribed) {
    auto [tx, rx] = B::channel(4);
    tx.send(1);
    auto late = tx.subscribe();
    tx.send(2);
    EXPECT_EQ(*late.recv().item, 2);
    EXPECT_EQ(*rx.recv().item, 1);
}

TEST(Broadcast, SendingWithoutReceiversFails) {
    auto [tx, rx] = B::channel(4);
    { auto gone = std::move(rx); }
    // The inner block moved the receiver away and destroyed it, so nobody is left to take the
    // item.
    EXPECT_FALSE(tx.send(1));
    auto fresh = tx.subscribe();
    EXPECT_TRUE(fresh.try_recv().is_empty()) << "an item sent to nobody is not kept";
}

TEST(Broadcast, TheEndComesAfterTheLastItemsWhenEverySenderIsGone) {
    auto [tx, rx] = B::channel(4);
    auto tx2 = tx;
    tx.send(7);
    { auto a = std::move(tx); }
    // One sender is gone, but the item it sent is still delivered.
    EXPECT_TRUE(rx.recv_for(10ms).is_item());
    EXPECT_TRUE(rx.recv_for(10ms).is_empty()) << "a copy of the sender is still alive";
    { auto b = std::move(tx2); }
    EXPECT_TRUE(rx.recv().is_closed());
}

TEST(Broadcast, AWaitingReceiverWakesOnSend) {
    auto [tx, rx] = B::channel(4);
    // The thread gets its own copy of the sender, and the original stays alive here, so the wait
    // cannot end by closing.
    std::thread t([tx = tx]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send(5);
    });
    auto r = rx.recv_for(120s);
    t.join();
    ASSERT_TRUE(r.is_item());
    EXPECT_EQ(*r.item, 5);
}

// A receiver blocked in recv on another thread is ended through its canceller; the other
// receivers go on.
TEST(Broadcast, ACancelledReceiverEndsItsWait) {
    auto [tx, rx] = B::channel(4);
    auto other = tx.subscribe();
    auto cancel = rx.canceller();
    std::promise<bool> closed;
    std::thread t([&rx = rx, &closed] { closed.set_value(rx.recv().is_closed()); });
    // This may run before the thread has reached recv. The cancel has to last, or that later recv
    // would block.
    cancel.cancel();
    auto f = closed.get_future();
    ASSERT_EQ(f.wait_for(120s), std::future_status::ready);
    t.join();
    EXPECT_TRUE(f.get());
    EXPECT_TRUE(rx.try_recv().is_closed());
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(other.try_recv().is_item());
}

TEST(Broadcast, AReceiverBehindTakesWhatWaitsInOneReceiveUpToItsLimit) {
    auto [tx, rx] = B::channel(4);
    for (int i = 0; i < 6; ++i) tx.send(i);
    std::vector<int> got;
    auto r = rx.recv_many(got, 8);
    ASSERT_TRUE(r.is_lagged()) << "the loss is told first";
    // Six items into four places: 0 and 1 are lost, 2 to 5 wait.
    EXPECT_EQ(r.missed, 2u);
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(rx.recv_many(got, 3).is_item());
    EXPECT_EQ(got, (std::vector<int>{2, 3, 4}));
    // Received items are added behind those already in the vector, and the limit of 3 counts per
    // call.
    ASSERT_TRUE(rx.recv_many_for(10ms, got, 3).is_item());
    EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_TRUE(rx.recv_many_for(10ms, got, 3).is_empty());
}

// The channel keeps an item only until every receiver has it, so a flood that receivers kept up
// with leaves nothing behind.
TEST(Broadcast, AnItemIsLetGoOnceEveryReceiverHasTakenIt) {
    using P = Broadcast<std::shared_ptr<int>>;
    auto [tx, rx1] = P::channel(16);
    auto rx2 = tx.subscribe();
    auto item = std::make_shared<int>(1);
    tx.send(item);
    // One count is the test's own pointer, the other the channel's.
    EXPECT_EQ(item.use_count(), 2);
    EXPECT_TRUE(rx1.recv().is_item());
    EXPECT_EQ(item.use_count(), 2) << "the second receiver has not taken it";
    std::vector<std::shared_ptr<int>> got;
    EXPECT_TRUE(rx2.recv_many(got, 4).is_item());
    // The vector holds a copy too; without clearing it the count would stay at 2 although the
    // channel has let go.
    got.clear();
    EXPECT_EQ(item.use_count(), 1);

    auto unread = std::make_shared<int>(2);
    tx.send(unread);
    EXPECT_TRUE(rx1.recv().is_item());
    { auto gone = std::move(rx2); }
    EXPECT_EQ(unread.use_count(), 1) << "held for a receiver that is gone";
}
