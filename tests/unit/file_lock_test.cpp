#include "support/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class FileLocks : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/marnel-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A child process that runs `body` and never returns to the test.
    template <class Body>
    pid_t child(Body body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        children_.push_back(pid);
        return pid;
    }
    void end_child(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::erase(children_, pid);
    }

    // A pipe whose read end tells when a child has reached a point.
    struct Signal {
        int fds[2] = {-1, -1};
        Signal() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
        ~Signal() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        void give(char c = 'x') const { (void)!::write(fds[1], &c, 1); }
        // The byte a child gave; 0 when none came (a last-resort guard, never the test's clock).
        char take() const {
            pollfd p{fds[0], POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, 120000) == 1 && ::read(fds[0], &c, 1) == 1) return c;
            return 0;
        }
    };

    // Whether some process waits for the folder's lock in turn (it marks that it does).
    bool someone_waits() const {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct flock q {};
        q.l_type = F_WRLCK;
        q.l_whence = SEEK_SET;
        bool waits = ::fcntl(fd, F_OFD_GETLK, &q) == 0 && q.l_type != F_UNLCK;
        ::close(fd);
        return waits;
    }

    fs::path dir;

private:
    std::vector<pid_t> children_;
};

TEST_F(FileLocks, AWaiterIsServedWhileAnotherProcessTakesTheLockInALoop) {
    // As an install in a loop does: the lock is taken again at once each time it is let go.
    Signal holding;
    child([&] {
        bool told = false;
        for (;;) {
            auto lock = marnel::lock_folder(dir, 60s);
            if (lock && !told) {
                holding.give();
                told = true;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    ASSERT_EQ(holding.take(), 'x');
    auto mine = marnel::lock_folder(dir);  // with its usual limit
    EXPECT_TRUE(mine) << mine.error();
}

TEST_F(FileLocks, AnEarlierWaiterThatStoppedDoesNotKeepTheOthersOut) {
    Signal holding, release;
    pid_t holder = child([&] {
        auto lock = marnel::lock_folder(dir);
        holding.give();
        release.take();
    });
    ASSERT_EQ(holding.take(), 'x');
    pid_t waiter = child([&] { (void)marnel::lock_folder(dir, 60s); });
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!someone_waits()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the waiter never began to wait";
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(::kill(waiter, SIGSTOP), 0);
    release.give();
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);

    auto mine = marnel::lock_folder(dir);
    EXPECT_TRUE(mine) << mine.error();
}

TEST_F(FileLocks, AHolderThatKeepsTheLockIsReportedWhenTheWaitRunsOut) {
    auto held = marnel::lock_folder(dir);
    ASSERT_TRUE(held);
    Signal answer;
    child([&] {
        // This process, the holder, runs: the waiter goes on until its ceiling.
        marnel::set_lock_patience({200ms, 400ms});
        auto r = marnel::lock_folder(dir, 200ms);
        answer.give(!r && r.error() == dir.string() + " is locked by another process" ? 'y' : 'n');
    });
    EXPECT_EQ(answer.take(), 'y') << "the other process got the lock, or another error";
}

}  // namespace

namespace {

// What a holder of the lock does in another process: shows progress for a while, then lets go,
// keeps holding while doing nothing (its process still there), is stopped, or never stops
// moving on (moving_for empty).
struct HolderCase {
    const char* what;
    std::optional<std::chrono::milliseconds> moving_for;
    enum { LetsGo, Holds, Stops } then;
    bool waiter_gets_it;
};

}  // namespace

// A waiter goes on while the holder shows progress, past the span it would give a holder that
// shows none, fails once a stopped holder has shown none for that span, and never waits past
// the ceiling however the holder moves on: a holder whose process is there and not stopped is
// waited for up to the ceiling.
TEST_F(FileLocks, AWaiterGoesOnWhileTheHolderMovesOnAndGivesUpWhenItStops) {
    const marnel::LockPatience patience{1s, 4s};
    const HolderCase cases[] = {
        {"moves on for two spans, then lets go", 2s, HolderCase::LetsGo, true},
        {"moves on for a span, then holds doing nothing", 1s, HolderCase::Holds, false},
        {"moves on for a span, then is stopped", 1s, HolderCase::Stops, false},
        {"moves on for ever", std::nullopt, HolderCase::Holds, false},
    };
    const marnel::LockPatience before = marnel::lock_patience();
    marnel::set_lock_patience(patience);
    for (const auto& c : cases) {
        Signal holding;
        pid_t holder = child([&] {
            auto lock = marnel::lock_folder(dir);
            if (!lock) ::_exit(1);
            holding.give();
            const auto start = std::chrono::steady_clock::now();
            while (!c.moving_for || std::chrono::steady_clock::now() - start < *c.moving_for) {
                lock->beat();
                std::this_thread::sleep_for(10ms);
            }
            if (c.then == HolderCase::Stops) ::raise(SIGSTOP);
            if (c.then != HolderCase::LetsGo) ::pause();
        });
        ASSERT_EQ(holding.take(), 'x') << c.what;
        const auto start = std::chrono::steady_clock::now();
        auto mine = marnel::lock_folder(dir);
        const auto waited = std::chrono::steady_clock::now() - start;
        if (c.waiter_gets_it) {
            EXPECT_TRUE(mine) << c.what << ": " << mine.error();
            EXPECT_GT(waited, patience.stall) << c.what << ": the holder let go before the span was over";
        } else {
            ASSERT_FALSE(mine) << c.what;
            EXPECT_EQ(mine.error(), dir.string() + " is locked by another process") << c.what;
            if (c.then == HolderCase::Stops)
                EXPECT_LT(waited, patience.ceiling) << c.what << ": it waited for the ceiling";
            else EXPECT_GE(waited, patience.ceiling) << c.what << ": it gave up while the holder was there";
        }
        end_child(holder);
    }
    marnel::set_lock_patience(before);
}

// The holder's process is what tells: one that is busy in a long step and shows nothing is waited
// for past any span (on a loaded machine such a step can outlast the span), one that is stopped
// is given up on after the span, well before the ceiling.
TEST_F(FileLocks, ABusyHolderIsWaitedForAndAStoppedOneIsNot) {
    const marnel::LockPatience before = marnel::lock_patience();
    marnel::set_lock_patience({500ms, 10min});
    Signal holding, release;
    pid_t busy = child([&] {
        auto lock = marnel::lock_folder(dir);
        if (!lock) ::_exit(1);
        holding.give();
        release.take();  // a step that shows no progress for as long as the test likes
    });
    ASSERT_EQ(holding.take(), 'x');
    std::atomic<bool> answered{false};
    std::optional<marnel::Result<marnel::FileLock>> mine;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        mine.emplace(marnel::lock_folder(dir));
        answered = true;
    });
    // Six spans at least, by the clock; the waiter must still be waiting then.
    while (std::chrono::steady_clock::now() - start < 3s && !answered) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(answered) << "gave up on a holder that was there";
    release.give();
    waiter.join();
    ASSERT_TRUE(*mine) << mine->error();
    mine.reset();
    ASSERT_EQ(::waitpid(busy, nullptr, 0), busy);

    pid_t stopped = child([&] {
        auto lock = marnel::lock_folder(dir);
        if (!lock) ::_exit(1);
        ::raise(SIGSTOP);
        ::pause();
    });
    int status = 0;
    ASSERT_EQ(::waitpid(stopped, &status, WUNTRACED), stopped);
    ASSERT_TRUE(WIFSTOPPED(status));
    const auto asked = std::chrono::steady_clock::now();
    auto refused = marnel::lock_folder(dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), dir.string() + " is locked by another process");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5min) << "waited for the ceiling";
    end_child(stopped);
    marnel::set_lock_patience(before);
}
