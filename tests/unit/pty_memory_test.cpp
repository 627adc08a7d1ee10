// The terminals' threads and the input pump once memory runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "failing_new.hpp"
#include "in_child.hpp"
#include "pty/pty_manager.hpp"
#include "pty/pty_session.hpp"
#include "pty_kit.hpp"
#include "pty_test_page.hpp"

using namespace marnel;

// Input that waits for a terminal whose program reads nothing yet is handed to the pump while
// no memory is to be had: the pump tries again once there is, and the input reaches the
// program, where the pump's thread ended the process.
TEST(PtyInputPump, MemoryRunningOutInThePumpDelaysTheInputAndLosesNothing) {
    int code = testkit::in_child([] {
        auto pair = platform::open_pty(24, 80);
        if (!pair) return 2;
        auto t = std::make_shared<pty::Terminal>();
        t->id = "pumped";
        t->pty = std::move(pair).value();
        t->kill_fd = platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        t->ended_fd = platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // The program side takes bytes as they come, and nobody reads them yet.
        termios raw{};
        ::tcgetattr(t->pty.slave.get(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(t->pty.slave.get(), TCSANOW, &raw);
        const std::string input(1 << 16, 'x');
        std::atomic<int> answered{0};
        std::atomic<bool> ok{false};
        if (!pty::submit_input(*t, input, [&](Status s) {
                ok = bool(s);
                ++answered;
            }))
            return 3;  // the terminal took it all: nothing waits
        pty::InputPump pump;
        const long before = testkit::failed_allocations();
        testkit::fail_allocations_after(LONG_MAX);  // this thread goes on allocating
        testkit::fail_allocations_everywhere(true);
        pump.watch(t);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (testkit::failed_allocations() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        testkit::fail_allocations_everywhere(false);
        if (testkit::failed_allocations() == before) return 4;
        // The program reads: the pump moves the rest on and the write is answered.
        size_t read = 0;
        char buf[4096];
        while (read < input.size() && std::chrono::steady_clock::now() < until) {
            pollfd p{t->pty.slave.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(t->pty.slave.get(), buf, sizeof buf);
            if (n > 0) read += static_cast<size_t>(n);
        }
        while (answered.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return read == input.size() && answered.load() == 1 && ok.load() ? 0 : 5;
    });
    EXPECT_EQ(code, 0)
        << "0: delayed, then written whole; 2: no terminal; 3: nothing waited; 4: the pump never ran out; "
           "5: input lost or unanswered; -1: the process was ended";
}

// A terminal whose threads find no memory from their first step on loses its output, and the
// process goes on: the terminal is killed and its end told once memory is back. A thread that
// copied the terminal's name for itself (one longer than a string's own room) ended the process.
TEST(PtyThreads, MemoryRunningOutInATerminalsThreadsLeavesTheProcessRunning) {
    int code = testkit::in_child([] {
        pty::PtyManager mgr;
        auto page = std::make_shared<pty_test::RecordingPage>();
        const std::string id = "a-terminal-id-longer-than-fifteen";
        const long before = testkit::failed_allocations();
        testkit::fail_allocations_after(LONG_MAX);  // this thread goes on allocating
        testkit::fail_allocations_everywhere(true);
        if (!mgr.start(page, id, 80, 24, pty_test::sh("exec sleep 1000"), "/")) return 2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (testkit::failed_allocations() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        testkit::fail_allocations_everywhere(false);
        if (testkit::failed_allocations() == before) return 3;
        if (!mgr.kill(id)) return 4;
        return page->wait_exits(id, 1) ? 0 : 5;
    });
    EXPECT_EQ(code, 0) << "0: killed and its end told; 2: no terminal; 3: no thread ran out; 4: not killed; "
                          "5: no end told; -1: the process was ended";
}
