// Killing a terminal when descriptors run short: the kill ends everything it answers ok for, and
// says so when it could not make sure.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "pty/pty_manager.hpp"
#include "pty_kit.hpp"
#include "pty_test_page.hpp"

using namespace marnel;
using namespace std::chrono_literals;
using namespace pty_test;

// The terminals have taken every descriptor there is. Killing one still ends its whole tree (its
// job in a process group of its own too) and answers ok: the kill has a reserve of its own to
// look with. Once the terminal's threads have told its end, its descriptors are free again: a
// new terminal starts in their place.
TEST(PtyManager, WithNoDescriptorLeftKillEndsTheTreeAndFreesTheTerminals) {
    TempDir dir;
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    std::vector<std::string> ids;
    // However the test ends, its terminals go with it.
    std::shared_ptr<void> kill_all(nullptr, [&](void*) {
        for (const auto& id : ids) (void)mgr.kill(id);
    });
    pid_t shell = 0, job = 0;
    {
        DescriptorLimit limit(40);
        for (;;) {
            std::string id = "t" + std::to_string(ids.size());
            fs::path pidfile = dir.path / id;
            Status st = mgr.start(page, id, 80, 24,
                                  sh("set -m; sleep 1000 & echo $! > " + pidfile.string() + "; echo ready; wait"), "/");
            if (!st) break;
            ids.push_back(id);
            ASSERT_TRUE(page->wait_text(id, "ready"));
            if (ids.size() == 1) std::ifstream(pidfile) >> job;
            ASSERT_LT(ids.size(), 40u) << "the descriptors should have run out";
        }
        ASSERT_GE(ids.size(), 2u);
        ASSERT_GT(job, 0);
        shell = *mgr.pid_of(ids[0]);
        auto taken = take_every_descriptor();

        Status killed = mgr.kill(ids[0]);
        EXPECT_TRUE(killed) << killed.error();
        EXPECT_TRUE(process_gone(shell));
        EXPECT_TRUE(process_gone(job));
        ASSERT_TRUE(page->wait_exits(ids[0], 2, 60s));
        ids.push_back("again");
        Status again = mgr.start(page, "again", 80, 24, sh("exec sleep 1000"), "/");
        EXPECT_TRUE(again) << again.error();
    }
}

namespace {

// A page that stops taking terminal output while `hold` is on: the terminal's reader then waits
// inside the page with the terminal's descriptors.
class HoldingPage : public RecordingPage {
public:
    void emit(std::string_view event, const std::string& payload) override {
        if (event.substr(0, 11) == "pty-output-") {
            std::unique_lock<std::mutex> lk(m_);
            if (hold_) {
                holding_ = true;
                cv_.notify_all();
                cv_.wait(lk, [&] { return !hold_; });
            }
        }
        RecordingPage::emit(event, payload);
    }
    void hold() {
        std::lock_guard<std::mutex> g(m_);
        hold_ = true;
    }
    bool wait_holding() {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, 10s, [&] { return holding_; });
    }
    void let_go() {
        {
            std::lock_guard<std::mutex> g(m_);
            hold_ = false;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool hold_ = false, holding_ = false;
};

}  // namespace

// With no descriptor to look through the processes with, not even once the kill's reserve is let
// go (the limit was lowered below every descriptor but the standard three), kill still ends the
// terminal's own process group, and answers that it could not make sure of the rest.
TEST(PtyManager, AKillThatCannotLookForTheTreeSaysSoAndEndsTheShellStill) {
    pty::PtyManager mgr;
    auto page = std::make_shared<HoldingPage>();
    ASSERT_TRUE(mgr.start(page, "k", 80, 24, sh("stty -echo; echo ready; read x; echo more; exec sleep 1000"), "/"));
    ASSERT_TRUE(page->wait_text("k", "ready"));
    const pid_t shell = *mgr.pid_of("k");
    page->hold();
    ASSERT_TRUE(write_now(mgr, "k", "\n"));
    ASSERT_TRUE(page->wait_holding());
    Status killed = ok_status();
    {
        DescriptorLimit limit(DescriptorLimit::Ceiling{3});
        auto taken = take_every_descriptor();
        killed = mgr.kill("k");
    }
    page->let_go();
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error(), "Failed to end the terminal's processes: Too many open files (os error 24)");
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = process_gone(shell);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(page->wait_exits("k", 2));
}

// However few descriptors are left, a kill answers ok and has ended everything, the shell's child
// that left the session too: once its parent has gone, no later look would find it.
TEST(PtyManager, ShortOfDescriptorsAKillNeverEndsAParentBeforeItsChild) {
    TempDir dir;
    for (int room = 1; room <= 8; ++room) {
        pty::PtyManager mgr;
        auto page = std::make_shared<RecordingPage>();
        const fs::path pidfile = dir.path / ("daemon" + std::to_string(room));
        // The daemon writes its id once it has its own session; the shell says ready after that.
        const std::string f = pidfile.string();
        ASSERT_TRUE(mgr.start(page, "k", 80, 24,
                              sh("setsid sh -c 'echo $$ > " + f + "; exec sleep 1000' & until [ -s " + f +
                                 " ]; do sleep 0.01; done; echo ready; wait"),
                              "/"));
        ASSERT_TRUE(page->wait_text("k", "ready", 60s));
        pid_t daemon = 0;
        std::ifstream(pidfile) >> daemon;
        ASSERT_GT(daemon, 0);
        Status killed = ok_status();
        {
            DescriptorLimit limit(room);
            killed = mgr.kill("k");
        }
        // However few are left, the kill's reserve gives it room to be sure.
        EXPECT_TRUE(killed) << killed.error() << " with " << room << " descriptors free";
        EXPECT_TRUE(process_gone(daemon)) << "with " << room << " descriptors free";
        ::kill(daemon, SIGKILL);
    }
}
