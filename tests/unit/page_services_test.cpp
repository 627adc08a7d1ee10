// The page's file access and the platform's own terminals, through the platform-call router as
// the page reaches them: each refuses what the permission list does not name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app/page_files.hpp"
#include "app/page_router.hpp"
#include "app/page_services.hpp"
#include "kill_steps.hpp"
#include "link_racer.hpp"
#include "pty/pty_manager.hpp"
#include "support/removal.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::app;
using json::Value;
namespace fs = std::filesystem;

namespace {

class NoPage : public commands::PageLink {
public:
    void emit(std::string_view, const std::string&) override {}
    std::shared_ptr<commands::Channel> channel(uint64_t) override { return nullptr; }
};

struct Services {
    PageServices svc;
    NoPage page;

    // Makes the call; the router has taken it in when this returns.
    std::future<Result<std::string>> start(const std::string& service, Value args, const std::string& window = "main") {
        auto p = std::make_shared<std::promise<Result<std::string>>>();
        auto f = p->get_future();
        PlatformCall c;
        c.window = window;
        c.service = service;
        c.args = std::move(args);
        c.answer = [p](Result<std::string> r) { p->set_value(std::move(r)); };
        route_platform_call(svc, page, std::move(c));
        return f;
    }
    // The answer: its value, or its error text as a Value string under "error".
    static Value answer(std::future<Result<std::string>> f) {
        // A last guard only: every call is answered once its work is done.
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Value{{"error", "no answer"}};
        auto r = f.get();
        if (!r) return Value{{"error", r.error()}};
        return Value::parse(*r);
    }
    Value call(const std::string& service, Value args = Value::object(), const std::string& window = "main") {
        return answer(start(service, std::move(args), window));
    }
};

std::string bytes_of(const Value& v) {
    std::string s;
    if (!v.is_array()) return "<not bytes: " + v.dump() + ">";
    for (const auto& b : v) s.push_back(static_cast<char>(b.get<int>()));
    return s;
}

bool running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

}  // namespace

TEST(PageFiles, ReadWriteAndRemoveInsideTheirTrees) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    home.write(".claude/settings.json", "{\"a\":1}");
    home.write(".claude/skills/demo/SKILL.md", "x");
    Services s;
    EXPECT_EQ(bytes_of(s.call("fs.read", {{"path", h + "/.claude/settings.json"}})), "{\"a\":1}");
    EXPECT_EQ(s.call("fs.write", {{"path", h + "/.claude/notes.txt"}, {"data", "hello"}}), Value());
    EXPECT_EQ(testkit::slurp(home.path() / ".claude/notes.txt"), "hello");
    EXPECT_EQ(s.call("fs.write", {{"path", h + "/.claude/raw.bin"}, {"data", {0u, 255u, 10u}}}), Value());
    EXPECT_EQ(testkit::slurp(home.path() / ".claude/raw.bin"), std::string("\0\xff\n", 3));
    // A folder holding something goes only when asked for recursively.
    EXPECT_EQ(s.call("fs.remove", {{"path", h + "/.claude/skills/demo"}})["error"],
              "Directory not empty (os error 39)");
    EXPECT_EQ(s.call("fs.remove", {{"path", h + "/.claude/skills/demo"}, {"recursive", true}}), Value());
    EXPECT_FALSE(fs::exists(home.path() / ".claude/skills/demo"));
}

TEST(PageFiles, RefusesEveryPathOutsideItsOperationsTrees) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    home.write("outside/secret", "s3cret");
    home.write(".claude/settings.json", "{}");
    home.write(".marnel/config.powershell.json", "{}");
    fs::create_directories(home.path() / ".claude/skills");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/escape");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/skills/linked");
    fs::create_symlink(home.path() / "outside/new-file", home.path() / ".claude/dangling");
    struct Case {
        const char* service;
        std::string path;
    } cases[] = {
        {"fs.read", h + "/outside/secret"},
        {"fs.read", h + "/.claude/../outside/secret"},  // ".." out of the tree
        {"fs.read", h + "/.claude/escape/secret"},      // a link inside the tree leads out
        {"fs.read", ".claude/settings.json"},           // relative
        {"fs.read", h + "/.claude/settings.json" + std::string(1, '\0') + "x"},
        {"fs.write", h + "/.claude/escape/secret"},
        {"fs.write", h + "/.claude/dangling"},        // would create a file outside
        {"fs.write", h + "/.claude"},                 // the tree itself is not inside it
        {"fs.remove", h + "/.claude/settings.json"},  // only skills may be removed
        {"fs.remove", h + "/.marnel/config.powershell.json"},
        {"fs.remove", h + "/.claude/skills"},
        {"fs.remove", h + "/.claude/skills/linked"},  // leads out of the skills
        {"fs.remove", h + "/.claude/skills/../settings.json"},
        // Operations without a path list of their own reach nothing.
        {"fs.exists", h + "/.claude/settings.json"},
        {"fs.read_dir", h + "/.claude"},
        {"fs.read_text_file", h + "/.claude/settings.json"},
        {"fs.mkdir", h + "/.claude/new"},
    };
    for (const auto& c : cases) {
        Services s;
        Value args{{"path", c.path}, {"data", "overwritten"}, {"recursive", true}};
        EXPECT_EQ(s.call(c.service, args)["error"], "forbidden path: " + c.path) << c.service << " " << c.path;
    }
    // Folded as written, a path through a link and back reaches a place inside the tree, not
    // where the system would take the text: "escape/.." names the tree, not the link's parent.
    Services s;
    EXPECT_EQ(s.call("fs.read", {{"path", h + "/.claude/escape/../outside/secret"}})["error"],
              "No such file or directory (os error 2)");
    EXPECT_EQ(testkit::slurp(home.path() / "outside/secret"), "s3cret");
    EXPECT_FALSE(fs::exists(home.path() / "outside/new-file"));
    EXPECT_EQ(testkit::slurp(home.path() / ".claude/settings.json"), "{}");
    EXPECT_TRUE(fs::exists(home.path() / ".marnel/config.powershell.json"));
    EXPECT_TRUE(fs::is_symlink(home.path() / ".claude/skills/linked"));
}

TEST(PageFiles, RemovingASkillNeverFollowsALinkInsideIt) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    home.write("outside/keep", "k");
    home.write(".claude/skills/demo/SKILL.md", "x");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/skills/demo/refs");
    Services s;
    EXPECT_EQ(s.call("fs.remove", {{"path", h + "/.claude/skills/demo"}, {"recursive", true}}), Value());
    EXPECT_FALSE(fs::exists(home.path() / ".claude/skills/demo"));
    EXPECT_EQ(testkit::slurp(home.path() / "outside/keep"), "k");
}

TEST(PageFiles, ARecursiveRemovalKilledAtAnyStepLeavesTheTreeWholeOrGone) {
    // And what it left in the app's own folder goes at the next start; a tree that cannot be
    // removed stays where it was, failure and all.
    testkit::TempHome home;
    const fs::path tree = home.path() / "work" / "build";
    const char* files[] = {"a", "b", "sub/c", "sub/d"};
    auto steps = testkit::kill_at_every_step(
        [&] {
            fs::remove_all(home.path() / ".marnel");
            for (const char* f : files) home.write(std::string("work/build/") + f, f);
        },
        [&] { (void)files::remove(tree.parent_path(), "build", true); },
        [&](const std::string&) {
            if (fs::exists(tree))
                for (const char* f : files) EXPECT_EQ(testkit::slurp(tree / f), f) << "left without " << f;
            clear_cut_removals();
            EXPECT_TRUE(!fs::exists(home.path() / ".marnel/removing") ||
                        fs::is_empty(home.path() / ".marnel/removing"));
        });
    EXPECT_FALSE(steps.empty());
    if (::geteuid() == 0) return;  // root removes what it may not write
    fs::remove_all(tree);
    for (const char* f : files) home.write(std::string("work/build/") + f, f);
    fs::permissions(tree / "sub", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(files::remove(tree.parent_path(), "build", true));
    EXPECT_TRUE(fs::exists(tree / "sub" / "c"));
    fs::permissions(tree / "sub", fs::perms::owner_write, fs::perm_options::add);
}

TEST(PageFiles, AFolderSwappedForALinkAfterTheCheckNeverLeadsAWriteOrRemovalOutOfItsTree) {
    // Another process swaps a folder inside the tree for a link to one outside and back while
    // the page writes and removes: the path passes the check, and whatever the timing after
    // it, what lies outside keeps its bytes.
    struct Case {
        const char* service;
        const char* path;     // below HOME
        const char* swapped;  // below HOME: the folder swapped for a link to HOME/outside
        const char* refill;   // below the swapped folder: made again after each round, if any
        const char* watched;  // below HOME/outside: the file that must keep its bytes
    } cases[] = {
        {"fs.write", ".claude/teams/t.json", ".claude/teams", nullptr, "t.json"},
        {"fs.remove", ".claude/skills/group/tool", ".claude/skills/group", "tool", "tool/keep"},
    };
    for (const auto& c : cases) {
        testkit::TempHome home;
        const fs::path h = home.path();
        home.write(std::string("outside/") + c.watched, "keep me");
        fs::create_directories(h / c.swapped);
        if (c.refill) fs::create_directories(h / c.swapped / c.refill);
        Services s;
        const Value args{{"path", (h / c.path).string()}, {"data", "overwritten"}, {"recursive", true}};
        int reached_outside_at = 0;
        long done = 0;
        {
            testkit::LinkRacer racer(h / c.swapped, h / "outside", [&](const fs::path& real) {
                std::error_code ec;
                if (c.refill) fs::create_directories(real / c.refill, ec);
            });
            for (int call = 1; call <= 2000 && reached_outside_at == 0; ++call) {
                racer.begin_call();
                if (s.call(c.service, args).is_null()) ++done;
                ASSERT_TRUE(racer.await_round()) << c.service;
                if (testkit::slurp(h / "outside" / c.watched) != "keep me") reached_outside_at = call;
            }
            racer.stop();
            std::cerr << c.service << ": " << done << " done, " << racer.swaps() << " swaps\n";
        }
        EXPECT_EQ(reached_outside_at, 0) << c.service << ": reached outside at call " << reached_outside_at;
        EXPECT_GT(done, 0) << c.service;
    }
}

TEST(PageTerminals, RunsAProgramOfItsOwnAndTellsItsEnd) {
    testkit::TempHome home;
    Services s;
    Value pid = s.call("pty.spawn", {{"file", "sh"}, {"args", {"-c", "read line; echo \"got $line\"; exit 3"}}});
    ASSERT_TRUE(pid.is_number_integer()) << pid;
    EXPECT_EQ(s.call("pty.resize", {{"pid", pid}, {"cols", 100u}, {"rows", 30u}}), Value());
    EXPECT_EQ(s.call("pty.write", {{"pid", pid}, {"data", "abc\n"}}), Value());
    std::string out;
    for (;;) {
        Value chunk = s.call("pty.read", {{"pid", pid}});
        if (chunk.is_null()) break;  // the output ended
        ASSERT_TRUE(chunk.is_array()) << chunk;
        out += bytes_of(chunk);
    }
    EXPECT_NE(out.find("got abc"), std::string::npos) << out;
    EXPECT_EQ(s.call("pty.exitstatus", {{"pid", pid}}), Value(3));
    EXPECT_EQ(s.call("pty.kill", {{"pid", pid}}), Value());
    // Once killed, the id names nothing of the service any more.
    EXPECT_EQ(s.call("pty.write", {{"pid", pid}, {"data", "x"}})["error"], "PTY not found");
}

TEST(PageTerminals, RefusesWhatItsPermissionDoesNotName) {
    testkit::TempHome home;
    Services s;
    // Operations the list does not name, and other windows.
    EXPECT_EQ(s.call("pty.spawn_shell", {{"file", "sh"}})["error"], "pty.spawn_shell not allowed");
    EXPECT_EQ(s.call("pty.spawn", {{"file", "sh"}}, "other")["error"], "pty.spawn not allowed");
    // A NUL would cut the program or an argument short.
    EXPECT_EQ(s.call("pty.spawn", {{"file", "sh"}, {"args", {std::string("-c\0rm", 5)}}})["error"],
              "invalid args `args` for pty.spawn: holds a NUL character");
    EXPECT_EQ(s.call("pty.spawn", {{"file", std::string("sh\0x", 4)}})["error"],
              "invalid args `file` for pty.spawn: holds a NUL character");

    // A process the service did not start is not one of its terminals: not even the app's own.
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    pty::PtyManager app_terminals;
    platform::PtyCommand cmd{"sleep", {"60"}, {}, std::nullopt};
    ASSERT_TRUE(app_terminals.start(nullptr, "tab", 80, 24, cmd, ""));
    pid_t app_pid = app_terminals.pid_of("tab").value_or(0);
    for (unsigned pid : {unsigned(other), unsigned(app_pid)}) {
        for (const char* op : {"pty.kill", "pty.read", "pty.exitstatus"})
            EXPECT_EQ(s.call(op, {{"pid", pid}})["error"], "PTY not found") << op;
        EXPECT_EQ(s.call("pty.write", {{"pid", pid}, {"data", "x"}})["error"], "PTY not found");
        EXPECT_EQ(s.call("pty.resize", {{"pid", pid}, {"cols", 1u}, {"rows", 1u}})["error"], "PTY not found");
    }
    EXPECT_TRUE(running(other));
    EXPECT_TRUE(running(app_pid));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_TRUE(app_terminals.kill("tab"));
}

TEST(PageTerminals, AKillEndsTheTerminalAndAnswersItsWaitingRead) {
    testkit::TempHome home;
    auto s = std::make_unique<Services>();
    Value pid = s->call("pty.spawn", {{"file", "sleep"}, {"args", {"60"}}});
    ASSERT_TRUE(pid.is_number_integer()) << pid;
    auto read = s->start("pty.read", {{"pid", pid}});  // waits: sleep writes nothing
    EXPECT_EQ(s->call("pty.kill", {{"pid", pid}}), Value());
    EXPECT_EQ(Services::answer(std::move(read)), Value());
    EXPECT_FALSE(running(pid.get<pid_t>()));
    // The services' end ends the terminals they still hold.
    Value second = s->call("pty.spawn", {{"file", "sleep"}, {"args", {"60"}}});
    ASSERT_TRUE(second.is_number_integer()) << second;
    s.reset();
    EXPECT_FALSE(running(second.get<pid_t>()));
}
