#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/pty.hpp"

using marnel::platform::run;
using marnel::platform::RunOptions;

TEST(ProcessRunner, ChildLeadsItsOwnSessionWithoutATerminal) {
    // Fields 1, 6 and 7 of /proc/<pid>/stat: pid, session and controlling terminal.
    auto r = run("sh", {"-c", "read -r pid comm state ppid pgrp sid tty rest < /proc/$$/stat; echo $pid $sid $tty"});
    ASSERT_TRUE(r) << r.error();
    std::string pid, sid, tty;
    std::istringstream(r->out) >> pid >> sid >> tty;
    EXPECT_EQ(sid, pid);
    EXPECT_EQ(tty, "0");
}

TEST(ProcessRunner, NoDescriptorOfTheAppReachesTheChild) {
    // As another thread of the app may leave it: open without close-on-exec.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::dup2(fd, 77), 0);
    auto r = run("sh", {"-c", "ls /proc/$$/fd"});
    ::close(77);
    ::close(fd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(ProcessRunner, TheOneDescriptorHandedOnReachesTheChildAsThree) {
    char tmpl[] = "/tmp/marnel-pass-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    { std::ofstream(dir / "marker") << "here"; }
    int held = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(::dup2(stray, 77), 0);
    RunOptions opts;
    opts.pass_fd = held;
    auto r = run("sh", {"-c", "ls /proc/$$/fd; cat /proc/$$/fd/3/marker"}, opts);
    ::close(77);
    ::close(stray);
    ::close(held);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "0\n1\n2\n3\nhere");
}

TEST(ProcessRunner, BothStreamsAreDrainedTogether) {
    // A child that fills standard error first would block forever if only one pipe were read.
    auto r = run("sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->err.size(), 3000000u);
    EXPECT_EQ(r->out.size(), 2000000u);
}

TEST(ProcessRunner, TimeLimitEndsTheWholeTree) {
    RunOptions o;
    o.timeout = std::chrono::milliseconds(300);
    auto r = run("sh", {"-c", "sleep 300 & echo $!; wait"}, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    pid_t grandchild = std::stoi(r->out);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(grandchild, 0), 0) << "the background sleep outlived the time limit";
}

TEST(ProcessRunner, OutputIsHandedOverAsItArrives) {
    // The child goes on only once the first line has been taken: output held until the end
    // would never let it finish (the time limit then fails the test instead of hanging it).
    std::string flag = ::testing::TempDir() + "marnel-process-flag-" + std::to_string(::getpid());
    ::unlink(flag.c_str());
    RunOptions o;
    o.timeout = std::chrono::seconds(120);
    std::string got;
    o.on_out = [&](std::string_view piece) {
        if (got.empty()) ::close(::open(flag.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        got.append(piece);
    };
    auto r =
        run("sh",
            {"-c", "echo first; while [ ! -e \"$1\" ]; do sleep 0.01; done; echo oops >&2; head -c 2000000 /dev/zero",
             "sh", flag},
            o);
    ::unlink(flag.c_str());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(got.size(), 6u + 2000000u);
    EXPECT_EQ(got.substr(0, 6), "first\n");
    EXPECT_TRUE(r->out.empty());
    EXPECT_EQ(r->err, "oops\n");
}

TEST(ProcessRunner, ATakerThatThrowsEndsTheChildFirst) {
    RunOptions o;
    std::string got;
    o.on_out = [&](std::string_view piece) {
        got.append(piece);
        if (got.find('\n') != std::string::npos) throw std::runtime_error("no room");
    };
    EXPECT_THROW((void)run("sh", {"-c", "echo $$; exec yes"}, o), std::runtime_error);
    pid_t child = std::stoi(got);
    // Reaped before the exception went on: not even a zombie is left.
    EXPECT_NE(::kill(child, 0), 0);
}

TEST(ProcessRunner, OutputBeyondTheLimitEndsTheChild) {
    RunOptions o;
    o.output_limit = 100000;
    auto r = run("sh", {"-c", "echo $$ >&2; exec yes"}, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->output_exceeded);
    EXPECT_FALSE(r->success());
    EXPECT_LE(r->out.size() + r->err.size(), 100000u);
    // Reaped before the answer: not even a zombie is left.
    EXPECT_NE(::kill(std::stoi(r->err), 0), 0);
}

TEST(ProcessRunner, MemoryLimitHoldsTheChildAndWhatItStarts) {
    // awk, started by the shell, doubles a string until no more memory is given.
    RunOptions o;
    o.memory_limit = 64u << 20;
    auto r = run("sh", {"-c", "awk 'BEGIN { s = \"x\"; while (1) s = s s }'; echo \"awk ended: $?\""}, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_TRUE(r->out.starts_with("awk ended: ")) << r->out;
    EXPECT_NE(r->out, "awk ended: 0\n");
    EXPECT_NE(r->err.find("out of memory"), std::string::npos) << r->err;
}

// The system would cut each text at its NUL and start the program on what comes before (touch
// would make the file named by the text's first part): nothing is started.
TEST(ProcessRunner, ATextHoldingNulStartsNothing) {
    char tmpl[] = "/tmp/marnel-nul-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string made = dir + "/made";
    const std::string cut = std::string("\0x", 2);
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        RunOptions opts;
    } cases[] = {
        {"program", "touch" + cut, {made}, {}},
        {"argument", "touch", {made + cut}, {}},
        {"environment", "sh", {"-c", "touch \"$MADE\""}, {}},
        {"working directory", "touch", {"made"}, {}},
    };
    cases[2].opts.env["MADE"] = made + cut;
    cases[3].opts.cwd = dir + cut;
    for (const auto& c : cases) {
        auto r = run(c.program, c.args, c.opts);
        EXPECT_FALSE(r) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), marnel::platform::kNulInCommand) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(made)) << c.name;
        std::filesystem::remove(made);
    }
    auto detached = marnel::platform::launch_detached("touch", {made + cut});
    EXPECT_FALSE(detached);
    if (!detached) {
        EXPECT_EQ(detached.error(), marnel::platform::kNulInCommand);
    }

    auto pty = marnel::platform::open_pty(24, 80);
    ASSERT_TRUE(pty) << pty.error();
    marnel::platform::PtyCommand cmd;
    cmd.program = "touch";
    cmd.args = {made + cut};
    auto pid = marnel::platform::start_on_pty(*pty, cmd);
    if (pid) {
        marnel::platform::wait_child_ended(pid->pid);
        marnel::platform::reap_child(pid->pid);
    }
    EXPECT_FALSE(pid);
    if (!pid) {
        EXPECT_EQ(pid.error(), marnel::platform::kNulInCommand);
    }
    EXPECT_FALSE(std::filesystem::exists(made)) << "terminal";
    std::filesystem::remove_all(dir);
}
