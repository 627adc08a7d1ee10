// PtyManager against real pseudo terminals, with children the tests choose.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "pty/pty_manager.hpp"
#include "pty_test_page.hpp"

using namespace marnel;
using namespace std::chrono_literals;
using pty_test::RecordingPage;

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/marnel-pty-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

platform::PtyCommand sh(const std::string& script) {
    platform::PtyCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    return c;
}

// A process is gone when /proc no longer lists it or it is a zombie nobody reaped yet.
bool process_gone(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return true;
    std::string s((std::istreambuf_iterator<char>(f)), {});
    auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z';
}

template <class F>
bool finishes_within(std::chrono::milliseconds limit, F&& f) {
    auto fut = std::async(std::launch::async, std::forward<F>(f));
    bool done = fut.wait_for(limit) == std::future_status::ready;
    if (!done) std::thread([f = std::move(fut)]() mutable { f.wait(); }).detach();
    return done;
}

}  // namespace

// The child writes 64 KiB and ends at once; its output sits in the terminal while the exit
// watcher already sees it end. Every byte must reach the page before either exit report.
TEST(PtyManager, EveryByteArrivesBeforeTheExitReportOverAThousandRuns) {
    TempDir dir;
    std::string pattern;
    for (int i = 0; i < 64 * 1024; ++i) pattern.push_back(static_cast<char>('a' + i % 26));
    fs::path file = dir.path / "out.txt";
    std::ofstream(file, std::ios::binary) << pattern;

    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    constexpr int kRuns = 1000, kParallel = 16;
    for (int base = 0; base < kRuns; base += kParallel) {
        for (int i = base; i < base + kParallel; ++i) {
            platform::PtyCommand c;
            c.program = "cat";
            c.args = {file.string()};
            ASSERT_TRUE(mgr.start(page, "run-" + std::to_string(i), 80, 24, c, "/"));
        }
        for (int i = base; i < base + kParallel; ++i) {
            std::string id = "run-" + std::to_string(i);
            ASSERT_TRUE(page->wait_exits(id, 1)) << id;
            auto log = page->log(id);
            ASSERT_EQ(log.bytes.size(), pattern.size()) << id;
            ASSERT_TRUE(log.bytes == pattern) << id;
            ASSERT_LE(log.largest_chunk, 4096u);
            ASSERT_TRUE(mgr.kill(id));
        }
    }
    for (int i = 0; i < kRuns; ++i) {
        std::string id = "run-" + std::to_string(i);
        ASSERT_TRUE(page->wait_exits(id, 2)) << id;
        EXPECT_FALSE(page->log(id).output_after_exit) << id;
    }
}

// A's child never reads, so A's write waits with A's input full; B must not wait behind it.
TEST(PtyManager, AStuckWriteHoldsUpNoOtherTerminal) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "A", 80, 24, sh("stty raw -echo; echo ready; exec sleep 1000"), "/"));
    ASSERT_TRUE(page->wait_text("A", "ready"));
    std::promise<Status> a_result;
    auto a_done = a_result.get_future();
    std::thread([&mgr, p = std::move(a_result)]() mutable { p.set_value(mgr.write("A", std::string(1 << 20, 'x'))); }).detach();
    ASSERT_EQ(a_done.wait_for(300ms), std::future_status::timeout) << "the write should wait for the child";

    ASSERT_TRUE(mgr.start(page, "B", 80, 24, sh("stty -echo; read line; echo got-$line; exec sleep 1000"), "/"));
    EXPECT_TRUE(finishes_within(5s, [&] { return mgr.write("B", "hello\n").ok(); }));
    EXPECT_TRUE(page->wait_text("B", "got-hello"));
    EXPECT_TRUE(finishes_within(5s, [&] { return mgr.resize("B", 100, 30).ok() && mgr.kill("B").ok(); }));
    EXPECT_TRUE(finishes_within(5s, [&] { return mgr.get_cwd("A").ok(); }));
    EXPECT_EQ(a_done.wait_for(0ms), std::future_status::timeout);

    // Killing A ends its stuck write with an error.
    ASSERT_TRUE(mgr.kill("A"));
    ASSERT_EQ(a_done.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(a_done.get().ok());
}

// The shell's jobs live in process groups of their own, and a daemon leaves the session; kill
// still ends them all, and answers only once.
TEST(PtyManager, KillEndsTheWholeProcessTree) {
    TempDir dir;
    fs::path pids = dir.path / "pids";
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    std::string script = "set -m; sleep 1000 & echo $! > " + pids.string() + "; setsid sleep 1000 & echo $! >> " +
                         pids.string() + "; echo $$ >> " + pids.string() + "; echo started; wait";
    ASSERT_TRUE(mgr.start(page, "t", 80, 24, sh(script), "/"));
    ASSERT_TRUE(page->wait_text("t", "started"));
    std::vector<pid_t> procs;
    {
        std::ifstream f(pids);
        for (int p; f >> p;) procs.push_back(p);
    }
    ASSERT_EQ(procs.size(), 3u);
    for (pid_t p : procs) ASSERT_FALSE(process_gone(p));

    ASSERT_TRUE(mgr.kill("t"));
    for (pid_t p : procs) EXPECT_TRUE(process_gone(p)) << p;
    auto again = mgr.kill("t");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "PTY not found");
    EXPECT_TRUE(page->wait_exits("t", 2));
}

// After the child ended by itself the terminal stays registered; the ended child is held (not
// reaped) until kill, so kill never signals an id that another program may have taken.
TEST(PtyManager, AnEndedTerminalStaysUntilKillAndItsChildIsReapedThen) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "e", 80, 24, sh("exit 3"), "/work/somewhere"));
    ASSERT_TRUE(page->wait_exits("e", 1));
    auto pid = mgr.pid_of("e");
    ASSERT_TRUE(pid);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(page->log("e").exits, 1) << "the reader reports only when the terminal closes";
    EXPECT_TRUE(::kill(*pid, 0) == 0) << "the ended child is still held";
    EXPECT_EQ(mgr.get_cwd("e").value(), "/work/somewhere");
    EXPECT_TRUE(mgr.write("e", "abc"));
    ASSERT_TRUE(mgr.kill("e"));
    EXPECT_TRUE(page->wait_exits("e", 2));
    bool reaped = false;
    for (int i = 0; i < 200 && !reaped; ++i) {
        reaped = ::kill(*pid, 0) != 0;
        if (!reaped) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reaped);
}

TEST(PtyManager, ASecondSpawnOfAnIdStartsNothing) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "s", 80, 24, sh("exec sleep 1000"), "/first"));
    auto pid = mgr.pid_of("s");
    ASSERT_TRUE(mgr.start(page, "s", 80, 24, sh("echo second; exec sleep 1000"), "/second"));
    EXPECT_EQ(mgr.pid_of("s"), pid);
    EXPECT_EQ(mgr.get_cwd("s").value(), "/first");
    ASSERT_TRUE(mgr.kill("s"));
}

TEST(PtyManager, AFailedSpawnRegistersNothing) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    platform::PtyCommand missing;
    missing.program = "no-such-program-here";
    auto r = mgr.start(page, "m", 80, 24, missing, "/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(mgr.write("m", "x").error(), "PTY not found");

    auto bad_dir = sh("true");
    bad_dir.cwd = "/no/such/dir";
    r = mgr.start(page, "m", 80, 24, bad_dir, "/no/such/dir");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(mgr.get_cwd("m").error(), "PTY not found");
}

TEST(PtyManager, UnknownIdsAnswerPtyNotFound) {
    pty::PtyManager mgr;
    EXPECT_EQ(mgr.write("x", "a").error(), "PTY not found");
    EXPECT_EQ(mgr.resize("x", 1, 1).error(), "PTY not found");
    EXPECT_EQ(mgr.kill("x").error(), "PTY not found");
    EXPECT_EQ(mgr.get_cwd("x").error(), "PTY not found");
    EXPECT_EQ(mgr.set_cwd("x", "y").error(), "PTY not found");
}

TEST(PtyManager, SetCwdKeepsTheTextAsGiven) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "c", 80, 24, sh("exec sleep 1000"), "/"));
    ASSERT_TRUE(mgr.set_cwd("c", "C:\\work\\app\\"));
    EXPECT_EQ(mgr.get_cwd("c").value(), "C:\\work\\app\\");
    EXPECT_TRUE(mgr.write("c", ""));
    ASSERT_TRUE(mgr.kill("c"));
}

// Every terminal sends into the broadcast, one spawned before the first subscriber too: what it
// writes after the subscription arrives, then two exit items, the output all before the exits.
TEST(PtyManager, TheBroadcastCarriesTerminalsSpawnedBeforeTheFirstSubscriber) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "early", 80, 24, sh("stty -echo; echo early-before; read x; echo early-after"), "/"));
    ASSERT_TRUE(page->wait_text("early", "early-before"));
    auto rx = mgr.subscribe_output();
    ASSERT_TRUE(mgr.write("early", "\n"));
    ASSERT_TRUE(page->wait_exits("early", 1));
    ASSERT_TRUE(mgr.kill("early"));
    ASSERT_TRUE(page->wait_exits("early", 2));
    std::string out;
    int exits = 0;
    for (;;) {
        auto r = rx.recv_for(200ms);
        if (!r.is_item()) break;
        EXPECT_EQ(r.item->id, "early");
        if (r.item->kind == pty::PtyEvent::Kind::Exit) {
            ++exits;
        } else {
            EXPECT_EQ(exits, 0) << "output after an exit item";
            out += r.item->data;
        }
    }
    EXPECT_NE(out.find("early-after"), std::string::npos);
    EXPECT_EQ(out.find("early-before"), std::string::npos) << "output from before the subscription";
    EXPECT_EQ(exits, 2);
}

TEST(PtyManager, ResizeReachesTheChild) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "r", 80, 24, sh("stty -echo; read x; stty size; exec sleep 1000"), "/"));
    ASSERT_TRUE(mgr.resize("r", 100, 30));
    ASSERT_TRUE(mgr.write("r", "\n"));
    EXPECT_TRUE(page->wait_text("r", "30 100"));
    ASSERT_TRUE(mgr.kill("r"));
}

// Something the child left behind keeps flooding the terminal after the child ended: the exit
// report still comes, and kill still ends the flood.
TEST(PtyManager, ALeftoverFloodHoldsBackNeitherTheExitReportNorKill) {
    TempDir dir;
    fs::path pidfile = dir.path / "yes.pid";
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "f", 80, 24,
                          sh("(trap '' HUP; exec yes) & echo $! > " + pidfile.string() + "; sleep 0.2; exit 0"), "/"));
    ASSERT_TRUE(page->wait_exits("f", 1, 20s));
    pid_t yes = 0;
    std::ifstream(pidfile) >> yes;
    ASSERT_GT(yes, 0);
    EXPECT_FALSE(process_gone(yes)) << "the flood should still run";
    ASSERT_TRUE(mgr.kill("f"));
    EXPECT_TRUE(process_gone(yes));
    EXPECT_TRUE(page->wait_exits("f", 2));
}
