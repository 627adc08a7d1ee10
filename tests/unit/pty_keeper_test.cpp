// The keeper a terminal's program runs under: the terminal ends as its program ended, a program
// that cannot be run is refused at the start, and a daemon the user started in the terminal
// before its kill is left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/pty.hpp"
#include "pty_kit.hpp"
#include "pty_test_page.hpp"
#include "support/os_error.hpp"

using namespace marnel;
using namespace std::chrono_literals;
using namespace pty_test;

TEST(PtyKeeper, TheTerminalEndsAsItsProgramEnded) {
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -SEGV $$", 128 + SIGSEGV},
    };
    for (const auto& c : cases) {
        auto pty = platform::open_pty(24, 80);
        ASSERT_TRUE(pty) << pty.error();
        auto child = platform::start_on_pty(*pty, sh(c.script));
        ASSERT_TRUE(child) << c.script << ": " << child.error();
        EXPECT_TRUE(child->kept) << "the keeper beside the program runs the terminal";
        platform::wait_child_ended(child->pid);
        EXPECT_EQ(platform::ended_child_status(child->pid), c.status) << c.script;
        platform::reap_child(child->pid);
    }
}

// The program is found and executable, but the system cannot run it: the start answers why, as
// it would if the program were started on the terminal itself.
TEST(PtyKeeper, AProgramThatCannotBeRunIsRefusedAtTheStart) {
    TempDir dir;
    const fs::path bad = dir.path / "not-a-program";
    std::ofstream(bad) << "\x01\x02\x03 not a program\n";
    ::chmod(bad.c_str(), 0755);
    auto pty = platform::open_pty(24, 80);
    ASSERT_TRUE(pty) << pty.error();
    platform::PtyCommand cmd;
    cmd.program = bad.string();
    auto child = platform::start_on_pty(*pty, cmd);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), os_error_text(ENOEXEC));
}

namespace {

struct Stat {
    pid_t ppid = 0, sid = 0;
};

std::optional<Stat> stat_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    char state;
    Stat s;
    pid_t pgrp;
    rest >> state >> s.ppid >> pgrp >> s.sid;
    return s;
}

}  // namespace

// A job that left the session, and whose parent ended, before the terminal was killed is a
// daemon the user started there: as in any terminal, closing it leaves that running. Until then
// it was the keeper's child (not init's), so the terminal's kill could have found it.
TEST(PtyKeeper, ADaemonStartedBeforeTheKillRunsOn) {
    TempDir dir;
    pty::PtyManager mgr;
    auto page = std::make_shared<RecordingPage>();
    const std::string f = (dir.path / "daemon").string();
    ASSERT_TRUE(
        mgr.start(page, "d", 80, 24,
                  sh("setsid -f sh -c 'echo $$ > " + f + ".tmp; mv " + f + ".tmp " + f +
                     "; exec sleep 1000'; until [ -s " + f + " ]; do sleep 0.01; done; echo ready; exec sleep 1000"),
                  "/"));
    ASSERT_TRUE(page->wait_text("d", "ready", 120s));
    pid_t daemon = 0;
    std::ifstream(f) >> daemon;
    ASSERT_GT(daemon, 0);
    std::shared_ptr<void> end_daemon(nullptr, [&](void*) { ::kill(daemon, SIGKILL); });
    const pid_t keeper = *mgr.pid_of("d");
    // Its parent is gone once `setsid -f` has returned; it was reparented then.
    auto st = stat_of(daemon);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ppid, keeper) << "the daemon was not reparented to the terminal's keeper";
    EXPECT_EQ(st->sid, daemon);

    Status killed = mgr.kill("d");
    EXPECT_TRUE(killed) << killed.error();
    EXPECT_TRUE(process_gone(keeper));
    EXPECT_FALSE(process_gone(daemon)) << "the terminal's kill ended a daemon started before it";
}
