// Killing a terminal when descriptors run short or the machine is busy: the kill ends everything
// it answers ok for, and says so when it could not make sure.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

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
        return cv_.wait_for(lk, 120s, [&] { return holding_; });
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
    ASSERT_TRUE(
        mgr.start(page, "k", 80, 24, sh("stty -echo; echo ready $$ .; read x; echo more; exec sleep 1000"), "/"));
    ASSERT_TRUE(page->wait_text("k", " ."));
    // The terminal's first process, and the shell it runs (the same one without a keeper).
    const pid_t first = *mgr.pid_of("k");
    pid_t shell = 0;
    {
        const std::string out = page->log("k").bytes;
        std::sscanf(out.c_str() + out.find("ready "), "ready %d", &shell);
    }
    ASSERT_GT(shell, 0);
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
    for (pid_t p : {shell, first}) {
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = process_gone(p);
            if (!gone) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(gone) << p;
    }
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

namespace {

// Keeps the machine busy while it lives: `busy` processes that spin and `idle` ones that sleep,
// all in a process group of their own that goes with it.
class Load {
public:
    Load(int busy, int idle) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        // The sleeping ones first: started behind the spinning ones, they would take long.
        std::string script = "i=0; while [ $i -lt " + std::to_string(idle) + " ]; do sleep 1000 & i=$((i+1)); done; " +
                             "i=0; while [ $i -lt " + std::to_string(busy) +
                             " ]; do (while :; do :; done) & i=$((i+1)); done; " + "echo started; wait";
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&fa);
        ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        ::posix_spawnattr_init(&attr);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attr, 0);
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", &fa, &attr, argv, environ) != 0) pid_ = 0;
        ::posix_spawn_file_actions_destroy(&fa);
        ::posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        std::string said;
        char buf[64];
        for (ssize_t n; said.find("started") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        started_ = said.find("started") != std::string::npos;
    }
    ~Load() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    bool started() const { return started_; }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

}  // namespace

// A hundred kills at once on a busy machine (more processes spinning than it has cores, and many
// more processes for each kill to look through): each ends its whole terminal and answers ok,
// however long the machine takes to tear the processes down.
TEST(PtyManager, ManyKillsAtOnceOnABusyMachineEndEverythingAndAnswerOk) {
    constexpr size_t kTerminals = 100;
    TempDir dir;
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    std::vector<std::string> ids;
    std::shared_ptr<void> kill_all(nullptr, [&](void*) {
        for (const auto& id : ids) (void)mgr.kill(id);
    });
    for (size_t i = 0; i < kTerminals; ++i) {
        const std::string id = "m" + std::to_string(i);
        const std::string f = (dir.path / id).string();
        // A job and a process that left the session, both writing their ids before ready.
        ASSERT_TRUE(mgr.start(
            page, id, 80, 24,
            sh("sleep 1000 & echo $! > " + f + "; setsid sh -c 'echo $$ >> " + f +
               "; exec sleep 1000' & until [ \"$(wc -l < " + f + ")\" -eq 2 ]; do sleep 0.01; done; echo ready; wait"),
            "/"));
        ids.push_back(id);
    }
    std::vector<pid_t> procs;
    for (const auto& id : ids) {
        ASSERT_TRUE(page->wait_text(id, "ready", 300s)) << id;
        procs.push_back(*mgr.pid_of(id));
        std::ifstream f(dir.path / id);
        for (pid_t p; f >> p;) procs.push_back(p);
    }
    ASSERT_EQ(procs.size(), 3 * kTerminals);

    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Load load(4 * cores, 1000);
    ASSERT_TRUE(load.started());
    std::vector<Status> answers(kTerminals, ok_status());
    {
        std::vector<std::thread> killers;
        for (size_t i = 0; i < kTerminals; ++i) killers.emplace_back([&, i] { answers[i] = mgr.kill(ids[i]); });
        for (auto& t : killers) t.join();
    }
    size_t failed = 0;
    std::string first;
    for (size_t i = 0; i < kTerminals; ++i)
        if (!answers[i] && failed++ == 0) first = ids[i] + ": " + answers[i].error();
    EXPECT_EQ(failed, 0u) << "kills that did not answer ok, the first " << first;
    for (pid_t p : procs) EXPECT_TRUE(process_gone(p)) << p;
}

namespace {

// The processes whose environment holds `mark` (NAME=VALUE) and that still run: what the
// terminals below started as their jobs, wherever they went.
std::vector<pid_t> marked_running(const std::string& mark) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        int fd = ::open((e.path() / "environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string env;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) env.append(buf, static_cast<size_t>(n));
        ::close(fd);
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (env.find(std::string("\0", 1) + mark + '\0') != std::string::npos && !process_gone(pid)) out.push_back(pid);
    }
    return out;
}

}  // namespace

// Terminals whose shell starts jobs that leave its session as soon as they are forked (setsid),
// one after another, are killed all at once while they do. A job forked while the kill looks,
// whose shell is then killed, is orphaned before the next look; had it gone to init, and left
// the session by then, no look would find it. Every kill answers ok, and nothing any of the
// shells started runs on.
TEST(PtyManager, AKillWhileTheShellDetachesJobsEndsEveryJobItStarted) {
    constexpr size_t kTerminals = 16;
    constexpr int kJobsEach = 150;  // far more than a shell starts before its kill comes
    TempDir dir;
    const std::string mark = "MARNEL_DETACHED_JOB=" + dir.path.filename().string();
    std::shared_ptr<void> sweep_up(nullptr, [&](void*) {
        for (pid_t p : marked_running(mark)) ::kill(p, SIGKILL);
    });
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    std::vector<std::string> ids;
    std::shared_ptr<void> kill_all(nullptr, [&](void*) {
        for (const auto& id : ids) (void)mgr.kill(id);
    });
    // Each shell waits for a line, then starts its jobs as fast as it can.
    const std::string script = "read go; i=0; while [ $i -lt " + std::to_string(kJobsEach) + " ]; do " + mark +
                               " setsid sleep 1000 & i=$((i+1)); done; wait";
    for (size_t i = 0; i < kTerminals; ++i) {
        ids.push_back("d" + std::to_string(i));
        ASSERT_TRUE(mgr.start(page, ids.back(), 80, 24, sh("stty -echo; echo ready; " + script), "/"));
    }
    for (const auto& id : ids) ASSERT_TRUE(page->wait_text(id, "ready", 300s)) << id;
    for (const auto& id : ids) ASSERT_TRUE(write_now(mgr, id, "go\n")) << id;
    std::vector<Status> answers(kTerminals, ok_status());
    {
        std::vector<std::thread> killers;
        for (size_t i = 0; i < kTerminals; ++i) killers.emplace_back([&, i] { answers[i] = mgr.kill(ids[i]); });
        for (auto& t : killers) t.join();
    }
    ids.clear();
    for (size_t i = 0; i < kTerminals; ++i) EXPECT_TRUE(answers[i]) << "d" << i << ": " << answers[i].error();
    const auto left = marked_running(mark);
    EXPECT_TRUE(left.empty()) << left.size() << " jobs run on after their terminals were killed, the first "
                              << left.front();
}
