/*
 * Runs real shell commands in child processes under a Confinement and judges the rules by exit
 * codes, output and the files left behind. The tests on paths build a Tree, add a grant for its
 * inside folder or a program in it to a base of system rules, and hand the rules to run through
 * RunOptions. The options hold a plain pointer, so the rules live in the test until the run has
 * returned. Tests that start children skip themselves first where the kernel cannot confine.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/confine.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace marnel;
using namespace marnel::platform;

namespace {

// A folder of the test's own with an inside and an outside part.
struct Tree {
    // mkdtemp replaces the six X in the array itself and returns that array, and root copies the
    // text, so two trees get different folders and outlive the local buffer.
    Tree() {
        char tmpl[] = "/tmp/marnel-confine-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "inside");
        fs::create_directories(root / "outside");
        std::ofstream(root / "inside" / "mine.txt") << "mine";
        std::ofstream(root / "outside" / "secret.txt") << "secret";
        // Both links sit inside but lead outside. A check of the path's text would let them
        // through; a check of the file finally reached refuses them.
        fs::create_symlink(root / "outside" / "secret.txt", root / "inside" / "link.txt");
        fs::create_directory_symlink(root / "outside", root / "inside" / "dir");
    }
    // The error_code form reports a failed removal without throwing, which matters in a
    // destructor. A link is removed as a link, without following it.
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// The rules a shell needs to start and run coreutils: the system read and run, /dev/null.
Confinement system_rules(bool network) {
    // create gives an error when the ABI is 0, so callers go through NEEDS_CONFINEMENT before they
    // come here.
    auto c = Confinement::create(network);
    EXPECT_TRUE(c) << c.error();
    // Nothing under /tmp is granted here, so what a child can do in the Tree comes from the grant
    // the test itself adds.
    for (const char* p : {"/usr", "/bin", "/lib", "/lib64", "/etc"}) EXPECT_TRUE(c->allow_path(p, kConfineExecute));
    EXPECT_TRUE(c->allow_path("/dev/null", kConfineDevice));
    // *c is a part of c and not a local variable by itself, so without the move the return would
    // ask for a copy.
    return std::move(*c);
}

// A script that fails is an ordinary result, seen in exit_code. A run that gives an error instead
// of a result fails the test and yields an empty output. Null rules run the script unconfined.
RunOutput sh(const std::string& script, const Confinement* rules) {
    RunOptions opts;
    opts.confinement = rules;
    auto r = run("sh", {"-c", script}, opts);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : RunOutput{};
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: in a
// helper it would leave the test running.
#define NEEDS_CONFINEMENT() \
    if (confinement_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock"

}  // namespace

TEST(Confinement, AChildReachesOnlyWhatTheRulesGrantLinksAndWritesIncluded) {
    NEEDS_CONFINEMENT();
    Tree t;
    auto rules = system_rules(false);
    // O_PATH gives a handle on the folder that cannot be used to read its entries, which is enough
    // to name it in a rule.
    Fd inside(::open((t.root / "inside").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rules.allow(inside.get(), kConfineRead));
    const std::string in = (t.root / "inside").string();
    struct Case {
        std::string script;
        bool allowed;
    } cases[] = {
        {"cat " + in + "/mine.txt", true},
        {"ls " + in, true},
        {"cat " + (t.root / "outside/secret.txt").string(), false},
        {"cat " + in + "/link.txt", false},
        {"cat " + in + "/dir/secret.txt", false},
        {"ls " + in + "/dir/", false},
        {"echo x > " + in + "/new.txt", false},
        {"echo x >> " + in + "/mine.txt", false},
        {"rm " + in + "/mine.txt", false},
        {"ln -s /etc " + in + "/etc", false},
    };
    // A case passes when "exit code is 0" agrees with allowed, so a refused command may fail with
    // whatever code its program picks. The cases share one tree and run in order.
    for (const auto& c : cases) {
        auto out = sh(c.script, &rules);
        EXPECT_EQ(out.exit_code == 0, c.allowed) << c.script << "\n" << out.err;
    }
    // "mine" is 4 bytes. Had the append gone through, \"x\\n\" would make it 6; had the rm gone
    // through, file_size would throw.
    EXPECT_EQ(fs::file_size(t.root / "inside/mine.txt"), 4u);
    // Without rules the same shell reaches it all: the app itself was never confined.
    EXPECT_EQ(sh("cat " + in + "/link.txt", nullptr).out, "secret");
}

TEST(Confinement, WriteRightsLetAChildChangeItsFolderOnly) {
    NEEDS_CONFINEMENT();
    Tree t;
    auto rules = system_rules(false);
    Fd inside(::open((t.root / "inside").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rules.allow(inside.get(), kConfineWrite));
    const std::string in = (t.root / "inside").string();
    // The steps are chained with &&, so one refused step leaves the output empty. Where the kernel
    // refuses a rename between folders with EXDEV, mv copies and deletes instead, and the final
    // cat shows that the write grant includes reading.
    auto out = sh("mkdir " + in + "/sub && echo x > " + in + "/sub/a && mv " + in + "/sub/a " + in + "/b && rm -r " +
                      in + "/sub && cat " + in + "/b",
                  &rules);
    EXPECT_EQ(out.out, "x\n") << out.err;
    EXPECT_NE(sh("echo x > " + in + "/dir/planted", &rules).exit_code, 0);
    EXPECT_FALSE(fs::exists(t.root / "outside/planted"));
}

TEST(Confinement, TheRuleGoesToTheFolderHeldNotToItsName) {
    NEEDS_CONFINEMENT();
    Tree t;
    auto rules = system_rules(false);
    Fd inside(::open((t.root / "inside").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rules.allow(inside.get(), kConfineRead));
    // Swapped after the rule was made: the name now leads outside, the right stayed behind.
    fs::rename(t.root / "inside", t.root / "moved");
    fs::create_directory_symlink(t.root / "outside", t.root / "inside");
    // The old name now resolves to outside, which has no grant, while the next check finds the
    // granted folder under its new name.
    EXPECT_NE(sh("cat " + (t.root / "inside/secret.txt").string(), &rules).exit_code, 0);
    EXPECT_EQ(sh("cat " + (t.root / "moved/mine.txt").string(), &rules).out, "mine");
}

TEST(Confinement, NoTcpUnlessTheRulesAllowTheNetwork) {
    NEEDS_CONFINEMENT();
    if (confinement_abi() < 4) GTEST_SKIP() << "this kernel's Landlock has no network rules";
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back. No
    // accept is needed later: the kernel completes connections into the listen queue by itself.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    // /dev/tcp is a feature of bash and not a real file, which is why these runs name bash and not
    // sh.
    const std::string connect = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(a.sin_port));
    auto closed = system_rules(false);
    auto open = system_rules(true);
    RunOptions opts;
    opts.confinement = &closed;
    auto refused = run("bash", {"-c", connect}, opts);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_NE(refused->exit_code, 0);
    // The same command against the same listener now has to succeed, which shows that the first
    // refusal came from the rules and not from a dead port.
    opts.confinement = &open;
    auto allowed = run("bash", {"-c", connect}, opts);
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_EQ(allowed->exit_code, 0) << allowed->err;
}

TEST(Confinement, SwitchedOffNothingIsMadeAndTheUserIsTold) {
    // The override holds for the whole process, so both results are collected and it is taken off
    // before they are checked.
    set_confinement_abi_for_tests(0);
    auto c = Confinement::create(false);
    const auto notice = confinement_notice();
    set_confinement_abi_for_tests(-1);
    EXPECT_FALSE(c);
    EXPECT_EQ(notice, "Confinement of repository reads: not available on this kernel");
}

// A confined child is started without a shell: it gets its memory limit, its working folder, the
// descriptor handed on as 3 and no other, and the program's own exit code.
TEST(Confinement, AConfinedChildGetsItsLimitFolderAndDescriptorWithoutAShell) {
    NEEDS_CONFINEMENT();
    Tree t;
    Confinement rules = system_rules(false);
    ASSERT_TRUE(rules.allow_path((t.root / "inside").string(), kConfineRead));
    const int held = ::open((t.root / "inside").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    RunOptions opts;
    opts.confinement = &rules;
    opts.cwd = t.root / "inside";
    opts.pass_fd = held;
    // 64 << 20 is 67108864 bytes. ulimit -d prints units of 1024 bytes, hence the 65536 expected
    // on the first line of output.
    opts.memory_limit = uint64_t{64} << 20;
    // awk's string of 300 MB needs more than the limit; the rest is read back by the child.
    auto r = run(
        "sh",
        {"-c",
         "ulimit -d; pwd; ls /proc/self/fd/3/; for fd in 3 4 5 6 7 8 9; do (: <&$fd) 2>/dev/null && echo open $fd; done; "
         "awk 'BEGIN { s = sprintf(\"%300000000s\", \"\"); print length(s) }' || echo refused; exit 7"},
        opts);
    ::close(held);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 7) << r->err;
    EXPECT_EQ(r->out.substr(0, r->out.find('\n')), "65536") << r->out;
    EXPECT_NE(r->out.find((t.root / "inside").string() + "\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("mine.txt\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("refused\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("open 3\n"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("open 4"), std::string::npos) << r->out;
}

// A program is granted with what the kernel runs first to start it: a script's interpreter, an
// executable's loader. Nothing else of the system may run.
TEST(Confinement, AProgramRunsWithItsLoaderAndNothingElse) {
    NEEDS_CONFINEMENT();
    Tree t;
    const fs::path script = t.root / "inside" / "tool";
    std::ofstream(script) << "#!/bin/sh\necho from the script\n/usr/bin/env true && echo ran another\n";
    fs::permissions(script, fs::perms::owner_all);
    // system_rules would grant execution of /usr and /bin, so the rules are built by hand: /usr
    // can be read but not executed, and allow_program alone grants running.
    auto rules = Confinement::create(false);
    ASSERT_TRUE(rules);
    for (const char* p : {"/usr", "/lib", "/lib64", "/etc"}) ASSERT_TRUE(rules->allow_path(p, kConfineRead));
    ASSERT_TRUE(rules->allow_path("/dev/null", kConfineDevice));
    ASSERT_TRUE(rules->allow_program(script.string()));
    RunOptions opts;
    opts.confinement = &*rules;
    auto r = run(script.string(), {}, opts);
    ASSERT_TRUE(r) << r.error();
    // echo is built into the shell and needs no further program. env does, so it fails with the
    // message checked next, and && keeps "ran another" from being printed.
    EXPECT_EQ(r->out, "from the script\n") << r->err;
    EXPECT_NE(r->err.find("Permission denied"), std::string::npos) << r->err;
}
