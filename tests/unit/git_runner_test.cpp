// The git call through a stand-in git: its argument vector, environment and the two failure
// texts, and the commands whose answers depend on them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../fixtures/claude_home.hpp"
#include "commands/git/git.hpp"
#include "platform/confine.hpp"
#include "support/file_read.hpp"

using namespace marnel;
using namespace marnel::git;
using fixtures::ScopedEnv;
using fixtures::TempDir;
using fixtures::write_bytes;
namespace fs = std::filesystem;

namespace {

// A log that can't be read gives empty text, so a git that was never called looks like one that
// logged nothing; a test that needs the difference asks whether the file exists.
std::string read_log(const std::string& p) {
    auto r = read_file(p, kMiB);
    return r ? *r : std::string();
}

// Leaves the subcommand in $1, whatever options come before it.
const std::string kSkipGlobalOptions =
    "while [ $# -gt 0 ]; do case \"$1\" in -C|-c) shift 2 ;; --*) shift ;; *) break ;; esac; done\n";

// A PATH whose only git is a shell script with the given body.
class FakeGit : public ::testing::Test {
protected:
    // Replaces the previous script, so a test can change git's behaviour between calls. The mode
    // is needed because git is started as a program found on PATH.
    void git(const std::string& body) {
        fs::path p = tmp_.path() / "bin" / "git";
        write_bytes(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
    }
    std::string project() const { return (tmp_.path() / "proj").string(); }
    void SetUp() override {
        fs::create_directories(tmp_.path() / "bin");
        // An empty .git directory is enough for the project to pass as a repository, since the
        // check starts no git.
        fs::create_directories(tmp_.path() / "proj" / ".git");
        // PATH holds this one directory and nothing else. Scripts must keep to shell builtins or
        // name other programs by their full path, such as /bin/sleep.
        path_ = std::make_unique<ScopedEnv>("PATH", (tmp_.path() / "bin").string());
        // The stand-in writes its log beside itself, which no confined git may: what the kernel
        // holds git to is shown with the real one.
        platform::set_confinement_abi_for_tests(0);
    }
    // Without this, the 0 from SetUp would carry over to later tests in the same process.
    void TearDown() override { platform::set_confinement_abi_for_tests(-1); }
    TempDir tmp_;
    // A pointer, so that PATH changes in SetUp and not when the fixture is built. Declared after
    // tmp_, it is destroyed before the directory that PATH names.
    std::unique_ptr<ScopedEnv> path_;
};

}  // namespace

TEST_F(FakeGit, ArgumentsStartWithTheProjectAndNoPromptIsPossible) {
    // The shell's printf repeats its format for each argument, so a bar closes each one and shows
    // where it ends. The message with quotes and a line feed must come out as one piece, which
    // shows that no shell splits it on the way.
    git("printf '%s|' \"$GIT_TERMINAL_PROMPT\" \"$@\"");
    auto r = git_output("/my proj", {"commit", "-m", "-x \"q\"\nline"}, "commit");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "0|-C|/my proj|commit|-m|-x \"q\"\nline|");
}

TEST_F(FakeGit, FailureTexts) {
    struct Case {
        const char* name;
        // The script's octal \377 is a byte that UTF-8 never uses, so the error text carries
        // U+FFFD, the bytes EF BF BD, in its place. Output on stdout is not looked at: with stderr
        // empty, the message ends right after "failed: ".
        const char* body;  // nullptr: no git on PATH
        std::string want;
    } cases[] = {
        {"no git", nullptr, "Failed to run git commit: No such file or directory (os error 2)"},
        {"stderr kept untrimmed, bad bytes replaced", "printf 'bad \\377 byte\\n' >&2; exit 1",
         "git commit failed: bad \xEF\xBF\xBD byte\n"},
        {"explained on stdout only", "echo 'nothing to commit'; exit 1", "git commit failed: "},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears the script of the case before, so a case with a null body really finds no git.
        fs::remove(tmp_.path() / "bin" / "git", ec);
        if (c.body) git(c.body);
        auto r = git_output(project(), {"commit"}, "commit");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.want) << c.name;
    }
}

TEST_F(FakeGit, CommitStopsAfterAFailedStagingStep) {
    std::string log = (tmp_.path() / "calls").string();
    // $1 and $2 are -C and the project, which makes $3 the subcommand. Only add fails, with its
    // reason on stderr, and the log then has to end at add with no commit after it.
    git("echo \"$3\" >> '" + log + "'; [ \"$3\" = add ] && { echo 'add refused' >&2; exit 128; }; exit 0");
    auto s = git_commit(project(), "msg");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "git add failed: add refused\n");
    EXPECT_EQ(read_log(log), "rev-parse\nadd\n");
}

// The commit runs quietly (what git prints is not returned, and its summary of thousands of files
// costs more than the commit itself), the message the one argument after -m.
TEST_F(FakeGit, CommitIsQuietAndTakesTheMessageAsItIs) {
    std::string log = (tmp_.path() / "calls").string();
    // The options before the subcommand are shifted away first, so "$@" starts at commit. The
    // other calls succeed without being logged.
    git(kSkipGlobalOptions + "[ \"$1\" = commit ] && printf '%s|' \"$@\" >> '" + log + "'; exit 0");
    ASSERT_TRUE(git_commit(project(), "-x \"q\"\nline"));
    EXPECT_EQ(read_log(log), "commit|-q|-m|-x \"q\"\nline|");
}

TEST_F(FakeGit, RepositoryCheckRunsNoGitAndCommitAndPushSkipIt) {
    std::string log = (tmp_.path() / "calls").string();
    git("echo \"$3\" >> '" + log + "'");
    std::string bare = (tmp_.path() / "plain").string();
    fs::create_directories(bare);
    // This directory exists but has no .git. Each of these seven calls must answer from that
    // alone, which the missing log confirms: the script would have created it on its first run.
    EXPECT_EQ(get_git_status(bare).error(), kNotARepository);
    EXPECT_EQ(get_git_branches(bare).error(), kNotARepository);
    EXPECT_EQ(get_git_commits(bare, 30, false).error(), kNotARepository);
    EXPECT_EQ(get_git_diff(bare).error(), kNotARepository);
    EXPECT_EQ(get_git_worktrees(bare).error(), kNotARepository);
    EXPECT_EQ(create_git_worktree(bare, "x", std::nullopt).error(), kNotARepository);
    EXPECT_EQ(delete_git_worktree(bare, "x", std::nullopt).error(), kNotARepository);
    EXPECT_FALSE(fs::exists(log));
    // Commit and push go to git without that check, and the script exits with 0 for them even
    // here. The log shows the order: a rev-parse before add and another before commit, then push.
    EXPECT_TRUE(git_commit(bare, "m"));
    EXPECT_TRUE(git_push(bare));
    EXPECT_EQ(read_log(log), "rev-parse\nadd\nrev-parse\ncommit\npush\n");
}

TEST_F(FakeGit, ChangeSetWithoutGitFailsOnTheListing) {
    std::error_code ec;
    fs::remove(tmp_.path() / "bin" / "git", ec);
    // The project passes the repository check, so git is really needed. Both diffs would fail as
    // well, but the error answered is that of the untracked listing.
    auto r = get_git_diff(project());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to list untracked files: No such file or directory (os error 2)");
}

// A git whose staged diff shows "s", unstaged diff "u" and listing "new.txt"; the diff whose
// second argument is `refused` fails.
static std::string change_set_git(const std::string& refused) {
    // The refusal is tested before anything is printed. In the case list 'diff --cached' has to
    // come before diff*, which would match it too. A `refused` that equals no second argument,
    // such as "none", lets both diffs through.
    return kSkipGlobalOptions + "[ \"$1\" = diff ] && [ \"$2\" = '" + refused +
           "' ] && { echo refused >&2; exit 1; }\n"
           "case \"$1 $2\" in\n"
           "  'diff --cached') printf 'diff --git a/s b/s\\n@@ -1 +1,2 @@\\n a\\n+b\\n' ;;\n"
           "  diff*) printf 'diff --git a/u b/u\\n@@ -1 +1 @@\\n-a\\n+b\\n' ;;\n"
           "  ls-files*) printf 'new.txt\\0' ;;\n"
           "esac";
}

TEST_F(FakeGit, ChangeSetJoinsStagedUnstagedAndUntracked) {
    git(change_set_git("none"));
    // The listing gives only the name, so the file must exist for its lines to be counted.
    write_bytes(tmp_.path() / "proj" / "new.txt", "1\n2\n");
    auto r = get_git_diff(project());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->files.size(), 3u);
    EXPECT_EQ(r->files[0].path, "s");
    EXPECT_EQ(r->files[1].path, "u");
    EXPECT_EQ(r->files[2].path, "new.txt");
    // One added line each from s and u, and two from new.txt, where every line counts as added.
    EXPECT_EQ(r->totalAdditions, 4u);
    EXPECT_EQ(r->totalDeletions, 1u);
}

TEST_F(FakeGit, ChangeSetAnswersTheErrorOfAFailedDiff) {
    // A change set with one diff left out would look complete: the failing call's error is the
    // answer.
    struct Case {
        // Picks the diff to fail by the argument that follows it: --cached is the staged one,
        // --no-color the unstaged one.
        const char* refused;
        const char* want;
    } cases[] = {
        {"--cached", "git diff --cached failed: refused\n"},
        {"--no-color", "git diff failed: refused\n"},
    };
    for (const auto& c : cases) {
        git(change_set_git(c.refused));
        auto r = get_git_diff(project());
        ASSERT_FALSE(r) << c.refused;
        EXPECT_EQ(r.error(), c.want);
    }
}

TEST(RepositoryFilters, OnlyTheRepositorysOwnDriversAreTurnedOff) {
    using namespace std::string_literals;
    // The listing is pairs of scope and key, each ended by a NUL. The s suffix keeps those NULs,
    // which a plain literal would lose on its way into a string. The key filter.clean names no
    // driver, so nothing is written for it.
    std::string listing = "global\0filter.lfs.clean\0"s
                          "local\0filter.Shaper.clean\0"s
                          "local\0filter.Shaper.required\0"s
                          "worktree\0filter.a.b=c.process\0"s
                          "local\0filter.clean\0"s
                          "system\0filter.sys.smudge\0"s;
    // The 2 is the number of entries already there, so new ones start at index 2. Two drivers with
    // four keys each make 8, and the count becomes 10. Shaper is listed twice but turned off once.
    auto env = repository_filters_off(listing, 2);
    // The commands are emptied and required is set to false, since git fails on a required filter
    // that does not run. A key has a variable of its own, so the = in a.b=c can't be taken for the
    // start of a value.
    std::map<std::string, std::optional<std::string>> want = {
        {"GIT_CONFIG_COUNT", "10"},      {"GIT_CONFIG_KEY_2", "filter.Shaper.clean"},
        {"GIT_CONFIG_VALUE_2", ""},      {"GIT_CONFIG_KEY_3", "filter.Shaper.smudge"},
        {"GIT_CONFIG_VALUE_3", ""},      {"GIT_CONFIG_KEY_4", "filter.Shaper.process"},
        {"GIT_CONFIG_VALUE_4", ""},      {"GIT_CONFIG_KEY_5", "filter.Shaper.required"},
        {"GIT_CONFIG_VALUE_5", "false"}, {"GIT_CONFIG_KEY_6", "filter.a.b=c.clean"},
        {"GIT_CONFIG_VALUE_6", ""},      {"GIT_CONFIG_KEY_7", "filter.a.b=c.smudge"},
        {"GIT_CONFIG_VALUE_7", ""},      {"GIT_CONFIG_KEY_8", "filter.a.b=c.process"},
        {"GIT_CONFIG_VALUE_8", ""},      {"GIT_CONFIG_KEY_9", "filter.a.b=c.required"},
        {"GIT_CONFIG_VALUE_9", "false"},
    };
    EXPECT_EQ(env, want);
    // With no driver of the repository's own the map is empty, without even a count.
    EXPECT_TRUE(repository_filters_off("global\0filter.lfs.process\0"s, 0).empty());
}

TEST_F(FakeGit, AReadStoppedAtALimitSaysWhichLimit) {
    // Each child here never ends by itself, so the answer does not depend on the machine's pace.
    struct Case {
        const char* name;
        const char* body;
        // Time, output bytes and memory bytes. Each case keeps the other kinds at 0 or at ten
        // minutes, so that only its own limit stops the child: 1 << 20 is 1 MiB and 64 << 20 is 64
        // MiB, which the doubling awk string reaches within some 26 steps.
        ReadLimits limits;
        std::string want;
    } cases[] = {
        {"time",
         "echo started >&2; exec /bin/sleep 100000",
         {std::chrono::milliseconds(200), 0, 0},
         "git branch failed: started\ngit branch did not end within 200 ms and was stopped"},
        {"output",
         "exec /usr/bin/yes",
         {std::chrono::minutes(10), 1 << 20, 0},
         "git branch failed: git branch sent more than 1 MiB and was stopped"},
        {"memory",
         "exec /usr/bin/awk 'BEGIN { s = \"x\"; while (1) s = s s }'",
         {std::chrono::minutes(10), 0, 64 << 20},
         "git branch ran out of its 64 MiB of memory"},
    };
    for (const auto& c : cases) {
        git(kSkipGlobalOptions + c.body);
        // Sets the limits back in its destructor, because ASSERT_FALSE leaves the test at once and
        // the small limits would otherwise stay for later reads.
        struct Limited {
            explicit Limited(const ReadLimits& l) { set_read_limits(l); }
            ~Limited() { set_read_limits(ReadLimits{}); }
        } limited(c.limits);
        auto r = get_git_branches(project());
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().starts_with("git branch failed: ")) << r.error();
        // Only the two ends are compared: awk may write a message of its own in between when its
        // memory runs out.
        EXPECT_TRUE(r.error().ends_with(c.want)) << c.name << ": " << r.error();
    }
}
