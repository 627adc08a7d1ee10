// The folder watcher's thread once memory runs out.
#include "platform/dir_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "failing_new.hpp"
#include "in_child.hpp"
#include "test_home.hpp"

using marnel::platform::DirWatch;

namespace {

// Waits until `done` holds, for a loaded machine's worth of time at most.
template <class Done>
bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// A change whose name memory runs out on is told as lost ("Out of memory") and the watcher goes
// on to tell the next: out of its thread the failure ended the process.
TEST(DirWatch, AChangeMemoryRunsOutOnIsToldLostAndTheWatcherGoesOn) {
    marnel::testkit::TempHome tmp;
    // Names longer than a string's own room, so reporting them takes memory.
    const std::string first = (tmp.path() / "a-name-longer-than-fifteen-1").string();
    const std::string second = (tmp.path() / "a-name-longer-than-fifteen-2").string();
    int code = marnel::testkit::in_child([&] {
        std::atomic<int> lost{0}, told{0};
        // The handler takes no memory: it runs while none is to be had.
        auto w = DirWatch::create([&](const marnel::Result<DirWatch::Event>& e) {
            if (e) ++told;
            else if (e.error() == "Out of memory") ++lost;
        });
        if (!w || !(*w)->watch(tmp.path())) return 2;
        marnel::testkit::fail_allocations_everywhere(true);
        ::close(::open(first.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        const bool was_lost = wait_until([&] { return lost.load() > 0; });
        marnel::testkit::fail_allocations_everywhere(false);
        if (!was_lost) return 3;
        ::close(::open(second.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        return wait_until([&] { return told.load() > 0; }) ? 0 : 4;
    });
    EXPECT_EQ(code, 0)
        << "0: lost, then told; 2: no watcher; 3: never told lost; 4: nothing told after; -1: the process was ended";
}
