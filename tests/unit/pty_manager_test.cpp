// PtyManager against real pseudo terminals, with children the tests choose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "pty/pty_manager.hpp"
#include "pty/pty_session.hpp"
#include "pty_kit.hpp"
#include "pty_test_page.hpp"

using namespace marnel;
using namespace std::chrono_literals;
using namespace pty_test;

namespace {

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

// A's child never reads, so A's write waits with A's input full; it holds no caller, and B
// must not wait behind it.
TEST(PtyManager, AStuckWriteHoldsUpNoOtherTerminal) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "A", 80, 24, sh("stty raw -echo; echo ready; exec sleep 1000"), "/"));
    ASSERT_TRUE(page->wait_text("A", "ready"));
    std::future<Status> a_done;
    ASSERT_TRUE(finishes_within(120s, [&] { a_done = write_async(mgr, "A", std::string(1 << 20, 'x')); }))
        << "the write must not hold its caller";
    ASSERT_EQ(a_done.wait_for(300ms), std::future_status::timeout) << "the answer should wait for the child";

    ASSERT_TRUE(mgr.start(page, "B", 80, 24, sh("stty -echo; read line; echo got-$line; exec sleep 1000"), "/"));
    EXPECT_TRUE(finishes_within(120s, [&] { return write_now(mgr, "B", "hello\n").ok(); }));
    EXPECT_TRUE(page->wait_text("B", "got-hello"));
    EXPECT_TRUE(finishes_within(120s, [&] { return mgr.resize("B", 100, 30).ok() && mgr.kill("B").ok(); }));
    EXPECT_TRUE(finishes_within(120s, [&] { return mgr.get_cwd("A").ok(); }));
    EXPECT_EQ(a_done.wait_for(0ms), std::future_status::timeout);

    // Killing A answers at once and ends its stuck write with an error.
    EXPECT_TRUE(finishes_within(120s, [&] { return mgr.kill("A").ok(); }));
    ASSERT_EQ(a_done.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(a_done.get().error(), "Broken pipe (os error 32)");
}

// While the child does not read, writes wait in order behind the first; once it reads, it gets
// every byte in the order written and each write is answered, in that order.
TEST(PtyManager, QueuedInputReachesTheChildInOrder) {
    TempDir dir;
    fs::path go = dir.path / "go";
    std::string expected(256 * 1024, 'a');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 26);
    std::vector<std::string> small;
    for (int i = 0; i < 200; ++i) small.push_back("<" + std::to_string(i) + ">");
    size_t total = expected.size();
    for (const auto& w : small) total += w.size();
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "q", 80, 24,
                          sh("stty raw -echo; echo ready; while [ ! -e " + go.string() + " ]; do sleep 0.02; done; " +
                             "exec head -c " + std::to_string(total)),
                          "/"));
    ASSERT_TRUE(page->wait_text("q", "ready"));
    std::vector<std::future<Status>> answers;
    std::mutex order_m;
    std::vector<int> order;
    auto p = std::make_shared<std::promise<Status>>();
    answers.push_back(p->get_future());
    mgr.write("q", expected, [p, &order_m, &order](Status s) {
        {
            std::lock_guard<std::mutex> g(order_m);
            order.push_back(-1);
        }
        p->set_value(std::move(s));
    });
    for (int i = 0; i < static_cast<int>(small.size()); ++i) {
        auto pi = std::make_shared<std::promise<Status>>();
        answers.push_back(pi->get_future());
        mgr.write("q", small[i], [pi, i, &order_m, &order](Status s) {
            {
                std::lock_guard<std::mutex> g(order_m);
                order.push_back(i);
            }
            pi->set_value(std::move(s));
        });
        expected += small[i];
    }
    EXPECT_EQ(answers.back().wait_for(0ms), std::future_status::timeout) << "the child reads nothing yet";
    std::ofstream(go) << "go";
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(120s), std::future_status::ready);
        EXPECT_TRUE(a.get().ok());
    }
    ASSERT_TRUE(page->wait_text("q", small.back(), 120s));
    std::string out = page->log("q").bytes;
    ASSERT_NE(out.find("ready\n"), std::string::npos);
    EXPECT_TRUE(out.substr(out.find("ready\n") + 6) == expected) << "bytes out of order or lost";
    std::lock_guard<std::mutex> g(order_m);
    ASSERT_EQ(order.size(), answers.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i) - 1);
    ASSERT_TRUE(mgr.kill("q"));
}

// The queue of a terminal that does not read is bounded by writes and by bytes; a write beyond
// either is refused at once, and kill answers everything that waits.
TEST(PtyManager, AFullInputQueueRefusesWritesAndKillAnswersTheRest) {
    struct Case {
        const char* name;
        size_t writes;
        size_t size;
    };
    const Case cases[] = {
        {"by writes", pty::kMaxQueuedWrites - 1, 1},
        {"by bytes", 1, pty::kMaxQueuedBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty::PtyManager mgr;
        auto page = std::make_shared<RecordingPage>();
        ASSERT_TRUE(mgr.start(page, "f", 80, 24, sh("stty raw -echo; echo ready; exec sleep 1000"), "/"));
        ASSERT_TRUE(page->wait_text("f", "ready"));
        std::vector<std::future<Status>> waiting;
        waiting.push_back(write_async(mgr, "f", std::string(1 << 20, 'x')));  // fills the terminal, then waits
        for (size_t i = 0; i < c.writes; ++i) waiting.push_back(write_async(mgr, "f", std::string(c.size, 'y')));
        auto refused = write_async(mgr, "f", "z");
        ASSERT_EQ(refused.wait_for(0ms), std::future_status::ready) << "refused at once";
        EXPECT_EQ(refused.get().error(), pty::kInputFull);
        for (auto& w : waiting) EXPECT_EQ(w.wait_for(0ms), std::future_status::timeout);

        EXPECT_TRUE(finishes_within(120s, [&] { return mgr.kill("f").ok(); }));
        for (auto& w : waiting) {
            ASSERT_EQ(w.wait_for(0ms), std::future_status::ready) << "kill answers what waits";
            EXPECT_FALSE(w.get().ok());
        }
    }
}

// The shell's jobs live in process groups of their own, and a daemon leaves the session; kill
// still ends them all, and answers only once.
TEST(PtyManager, KillEndsTheWholeProcessTree) {
    TempDir dir;
    fs::path pids = dir.path / "pids";
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    // A job started by a shell with job control leads its own group, so setsid forks: -w keeps
    // the wrapper as the parent of the process that left the session, and that process writes
    // its own id (the wrapper's would be the wrong one).
    const std::string p = pids.string();
    std::string script = "set -m; sleep 1000 & echo $! > " + p + "; echo $$ >> " + p +
                         "; setsid -w sh -c 'echo $$ >> " + p + "; echo started; exec sleep 1000' & wait";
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
    EXPECT_TRUE(write_now(mgr, "e", "abc"));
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
    EXPECT_EQ(write_now(mgr, "m", "x").error(), "PTY not found");

    auto bad_dir = sh("true");
    bad_dir.cwd = "/no/such/dir";
    r = mgr.start(page, "m", 80, 24, bad_dir, "/no/such/dir");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(mgr.get_cwd("m").error(), "PTY not found");
}

// What the remote client asks for reaches spawn without the commands' argument checks: a NUL in
// the directory or an argument would cut it short there.
TEST(PtyManager, ASpawnRequestHoldingNulStartsNothing) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    pty::SpawnRequest with_arg;
    with_arg.id = "n1";
    with_arg.args = std::vector<std::string>{"--shell-only", std::string("x\0y", 3)};
    pty::SpawnRequest with_cwd;
    with_cwd.id = "n2";
    with_cwd.cwd = std::string("/tmp\0/etc", 9);
    for (const auto* r : {&with_arg, &with_cwd}) {
        Status st = mgr.spawn(page, *r);
        EXPECT_EQ(st ? std::string("ok") : st.error(), pty::kNulInRequest) << r->id;
        EXPECT_FALSE(mgr.pid_of(r->id)) << r->id;
        (void)mgr.kill(r->id);
    }
}

TEST(PtyManager, UnknownIdsAnswerPtyNotFound) {
    pty::PtyManager mgr;
    EXPECT_EQ(write_now(mgr, "x", "a").error(), "PTY not found");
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
    EXPECT_TRUE(write_now(mgr, "c", ""));
    ASSERT_TRUE(mgr.kill("c"));
}

// Every terminal sends into the broadcast, one spawned before the first subscriber too: what it
// writes after the subscription arrives, then two exit items, the output all before the exits.
TEST(PtyManager, TheBroadcastCarriesTerminalsSpawnedBeforeTheFirstSubscriber) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "early", 80, 24,
                          sh("stty -echo; echo early-before; read x; echo early-sync; read x; echo early-after"), "/"));
    // The reader gives each chunk to the page before the broadcast: only once the page has the
    // next line has the broadcast surely sent the first.
    ASSERT_TRUE(page->wait_text("early", "early-before"));
    ASSERT_TRUE(write_now(mgr, "early", "\n"));
    ASSERT_TRUE(page->wait_text("early", "early-sync"));
    auto rx = mgr.subscribe_output();
    ASSERT_TRUE(write_now(mgr, "early", "\n"));
    ASSERT_TRUE(page->wait_exits("early", 1));
    ASSERT_TRUE(mgr.kill("early"));
    ASSERT_TRUE(page->wait_exits("early", 2));
    std::string out;
    int exits = 0;
    while (exits < 2) {
        auto r = rx.recv_for(120s);
        ASSERT_TRUE(r.is_item()) << "the broadcast ended before the second exit item";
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
    EXPECT_FALSE(rx.recv_for(100ms).is_item()) << "more than two exit items";
}

// A remote client's forwarder held up (a busy machine, a client that paused) while a terminal
// writes megabytes at full speed: when it takes up again, every byte is still there.
TEST(PtyManager, TheBroadcastHoldsMegabytesForAReceiverThatWasHeldUp) {
    pty::PtyManager mgr;
    auto rx = mgr.subscribe_output();
    auto page = std::make_shared<RecordingPage>();
    const size_t n = 4u << 20;
    ASSERT_TRUE(mgr.start(page, "m", 80, 24,
                          sh("stty -onlcr -echo; head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x"), "/"));
    ASSERT_TRUE(page->wait_exits("m", 1, 120s));
    size_t got = 0;
    uint64_t missed = 0;
    for (;;) {
        auto r = rx.try_recv();
        if (r.is_lagged()) missed += r.missed;
        else if (r.is_item() && r.item->kind == pty::PtyEvent::Kind::Output) got += r.item->data.size();
        else if (!r.is_item()) break;
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(got, n);
    ASSERT_TRUE(mgr.kill("m"));
}

TEST(PtyManager, ResizeReachesTheChild) {
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    ASSERT_TRUE(mgr.start(page, "r", 80, 24, sh("stty -echo; read x; stty size; exec sleep 1000"), "/"));
    ASSERT_TRUE(mgr.resize("r", 100, 30));
    ASSERT_TRUE(write_now(mgr, "r", "\n"));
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
    ASSERT_TRUE(page->wait_exits("f", 1, 120s));
    pid_t yes = 0;
    std::ifstream(pidfile) >> yes;
    ASSERT_GT(yes, 0);
    EXPECT_FALSE(process_gone(yes)) << "the flood should still run";
    ASSERT_TRUE(mgr.kill("f"));
    EXPECT_TRUE(process_gone(yes));
    EXPECT_TRUE(page->wait_exits("f", 2));
}
