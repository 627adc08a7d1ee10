// git confined by the kernel: what a repository names outside itself, or makes git run, stays out
// of reach whatever the app's own checks let through, while the user's own config keeps working.
// Each case runs once confined and once with confinement off (as on a kernel without it), so
// that it shows what the kernel alone keeps out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/git/changes.hpp"
#include "commands/git/rules.hpp"
#include "commands/git/runner.hpp"
#include "commands/git/status.hpp"
#include "git_run.hpp"
#include "link_racer.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::git;
namespace fs = std::filesystem;

namespace {

using testkit::run_git;

// Confinement on, as the kernel offers it, or off, for the life of the value.
class Confined {
public:
    explicit Confined(bool on) { platform::set_confinement_abi_for_tests(on ? -1 : 0); }
    ~Confined() { platform::set_confinement_abi_for_tests(-1); }
};

class ProgramsKept {
public:
    ProgramsKept() { set_repository_programs_kept_for_tests(true); }
    ~ProgramsKept() { set_repository_programs_kept_for_tests(false); }
};

std::string file_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class GitConfinement : public ::testing::Test {
protected:
    void SetUp() override {
        if (platform::confinement_abi() == 0) GTEST_SKIP() << "the kernel offers no confinement";
        repo_ = home_.path() / "repo";
        outside_ = home_.path() / "outside";
        fs::create_directories(outside_);
        home_.write(".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
        run_git(home_.path(), {"init", "-q", "-b", "main", repo_.string()});
        home_.write("repo/a.txt", "one\n");
        home_.write("repo/dir/b.txt", "two\n");
        run_git(repo_, {"add", "-A"});
        run_git(repo_, {"commit", "-q", "-m", "base"});
    }
    void append_config(const std::string& text) const { std::ofstream(repo_ / ".git/config", std::ios::app) << text; }
    // A program that leaves `mark` when run and passes its input on.
    fs::path marking_program(const std::string& name, const fs::path& mark) const {
        fs::path p = home_.write("bin/" + name, "#!/bin/sh\ntouch '" + mark.string() + "'\ncat \"$@\"\n");
        fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
        return p;
    }
    // The work tree's files changed, with times the index does not hold: git reads them again.
    void touch_files() const {
        home_.write("repo/a.txt", "one changed\n");
        home_.write("repo/dir/b.txt", "two changed\n");
    }

    testkit::TempHome home_;
    fs::path repo_, outside_;
};

}  // namespace

// With the app's own filter of the repository's program keys turned off, a filter, a text
// conversion and a file-system monitor that each leave a mark: confined, none of them leaves
// it; unconfined, they do, so the fixture is one that runs them.
TEST_F(GitConfinement, TheRepositorysProgramsLeaveNothingWhenTheAppsFilterIsOff) {
    const fs::path marks = outside_ / "marks";
    fs::create_directories(marks);
    const fs::path clean = marking_program("clean", marks / "filter");
    const fs::path textconv = marking_program("textconv", marks / "textconv");
    const fs::path monitor = marking_program("monitor", marks / "fsmonitor");
    home_.write("repo/.gitattributes", "*.txt filter=evil diff=evil\n");
    run_git(repo_, {"add", ".gitattributes"});
    run_git(repo_, {"commit", "-q", "-m", "attributes"});
    append_config("[filter \"evil\"]\n\tclean = " + clean.string() + "\n[diff \"evil\"]\n\ttextconv = " +
                  textconv.string() + "\n[core]\n\tfsmonitor = " + monitor.string() + "\n");
    ProgramsKept kept;
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "confined" : "unconfined");
        Confined confined(on);
        touch_files();
        (void)get_git_status(repo_.string());
        (void)get_git_diff(repo_.string());
        for (const char* m : {"filter", "textconv", "fsmonitor"}) EXPECT_EQ(fs::exists(marks / m), !on) << m;
        std::error_code ec;
        fs::remove_all(marks, ec);
        fs::create_directories(marks);
    }
}

// A repository's exclude file named outside it, by its config or as a link in its info
// folder: git reads neither. The call fails naming the file before git starts, confined or not.
TEST_F(GitConfinement, AnExcludeFileOutsideTheRepositoryIsNeverRead) {
    const fs::path patterns = home_.write("outside/patterns", "secret.txt\n");
    home_.write("repo/secret.txt", "hidden by a file outside\n");
    append_config("[core]\n\texcludesFile = " + patterns.string() + "\n");
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "confined" : "unconfined");
        Confined confined(on);
        auto status = get_git_status(repo_.string());
        auto diff = get_git_diff(repo_.string());
        ASSERT_FALSE(status) << "the outside patterns were applied, or skipped silently";
        EXPECT_NE(
            status.error().find(patterns.string() + " (core.excludesfile), which lies outside the project folder"),
            std::string::npos)
            << status.error();
        ASSERT_FALSE(diff);
        EXPECT_NE(diff.error().find(patterns.string()), std::string::npos) << diff.error();
    }

    const std::string config = file_text(repo_ / ".git/config");
    std::ofstream(repo_ / ".git/config") << config.substr(0, config.find("[core]\n\texcludesFile"));
    fs::create_directories(repo_ / ".git/info");
    std::error_code ec;
    fs::remove(repo_ / ".git/info/exclude", ec);
    fs::create_symlink(patterns, repo_ / ".git/info/exclude");
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "link, confined" : "link, unconfined");
        Confined confined(on);
        auto status = get_git_status(repo_.string());
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find("/.git/info/exclude is a link to " + patterns.string() +
                                      ", which lies outside the project folder"),
                  std::string::npos)
            << status.error();
    }
    // A link that stays inside the repository is read as git reads it.
    home_.write("repo/.git/patterns-inside", "secret.txt\n");
    fs::remove(repo_ / ".git/info/exclude");
    fs::create_symlink("../patterns-inside", repo_ / ".git/info/exclude");
    auto status = get_git_status(repo_.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->untracked.empty());
}

// A clean filter of the user's own, in the global config (as git-lfs sets one up), still runs
// for status and the change set, which agree with git's own answers.
TEST_F(GitConfinement, TheUsersOwnFilterStillRuns) {
    const fs::path program = home_.write("tools/upper", "#!/bin/sh\ntr a-z A-Z\n");
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    std::ofstream(home_.path() / ".gitconfig", std::ios::app)
        << "[filter \"upper\"]\n\tclean = " << program.string() << "\n";
    home_.write("repo/.gitattributes", "*.up filter=upper\n");
    home_.write("repo/c.up", "three\n");
    home_.write("repo/d.up", "four\n");
    run_git(repo_, {"add", "-A"});
    run_git(repo_, {"commit", "-q", "-m", "upper"});
    // Cleaned, c.up is what is committed; d.up is not, unless the filter runs.
    home_.write("repo/c.up", "three\nmore\n");
    home_.write("repo/d.up", "four\n");
    const std::string git_status = run_git(repo_, {"--no-optional-locks", "status", "--porcelain"});
    ASSERT_EQ(git_status, " M c.up\n");
    auto status = get_git_status(repo_.string());
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->unstaged.size(), 1u);
    EXPECT_EQ(status->unstaged[0].path, "c.up");
    auto diff = get_git_diff_text(repo_.string());
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->find(R"("type":"add","content":"MORE")"), std::string::npos) << *diff;
    EXPECT_EQ(diff->find("d.up"), std::string::npos) << *diff;
}

// A tracked folder swapped for a link to a folder outside, over and over, while commits and
// change sets are made: no outside text reaches a commit or an answer, and each call that git
// was refused in fails naming the path.
TEST_F(GitConfinement, AFolderSwappedForALinkLeadsNoCallOutside) {
    home_.write("outside/b.txt", "OUTSIDE TEXT\n");
    home_.write("outside/c.txt", "OUTSIDE TEXT\n");
    testkit::LinkRacer racer(repo_ / "dir", outside_, [&](const fs::path&) {});
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        home_.write("repo/dir/b.txt", "two " + std::to_string(i) + "\n");
        racer.begin_call();
        auto diff = get_git_diff_text(repo_.string());
        Status committed = git_commit(repo_.string(), "round " + std::to_string(i));
        ASSERT_TRUE(racer.await_round());
        if (diff) {
            EXPECT_EQ(diff->find("OUTSIDE"), std::string::npos);
        }
        for (const std::string* e : {diff ? nullptr : &diff.error(), committed ? nullptr : &committed.error()}) {
            if (!e || e->find("Permission denied") == std::string::npos) continue;
            ++refused;
            EXPECT_NE(e->find("dir/"), std::string::npos) << *e;
        }
    }
    racer.stop();
    const std::string history = run_git(repo_, {"log", "-p", "--all"});
    EXPECT_EQ(history.find("OUTSIDE"), std::string::npos);
    std::cout << "racer swaps: " << racer.swaps() << ", calls refused: " << refused << "\n";
}

// With the kernel's confinement missing, every call answers as it does with it, and the user
// is told once.
TEST_F(GitConfinement, WithoutTheKernelsConfinementCallsAnswerAlike) {
    home_.write("repo/a.txt", "one changed\n");
    home_.write("repo/new.txt", "new\n");
    auto confined_status = get_git_status(repo_.string());
    auto confined_diff = get_git_diff_text(repo_.string());
    EXPECT_EQ(platform::confinement_notice(), "");
    Confined off(false);
    EXPECT_EQ(platform::confinement_notice(), "Confinement of repository reads: not available on this kernel");
    auto status = get_git_status(repo_.string());
    auto diff = get_git_diff_text(repo_.string());
    ASSERT_TRUE(confined_status && status && confined_diff && diff);
    EXPECT_EQ(status->unstaged.size(), confined_status->unstaged.size());
    EXPECT_EQ(status->untracked, confined_status->untracked);
    EXPECT_EQ(*diff, *confined_diff);
    Status committed = git_commit(repo_.string(), "unconfined");
    EXPECT_TRUE(committed) << committed.error();
}

// A refusal fails a call only when the app itself may read what git was refused: one the file's
// own rights make (a folder the user cannot read) is git's warning, as in a terminal.
TEST(GitRefusals, ALineThatTellsOfTheKernelsRefusalIsFound) {
    // Readable to the app: every path but those under /locked and the relative "locked/".
    auto readable = [](const std::string& p) { return p.find("locked") == std::string::npos; };
    const std::vector<std::string> folders = {"/p"};
    struct Case {
        const char* err;
        std::optional<std::string> line;
    } cases[] = {
        {"", std::nullopt},
        {"warning: in the working copy of 'a', LF will be replaced\n", std::nullopt},
        {"warning: unable to access '/x/p': Permission denied\n",
         "warning: unable to access '/x/p': Permission denied"},
        {"first\nerror: open(\"dir/b.txt\"): Permission denied\nfatal: x\n",
         "error: open(\"dir/b.txt\"): Permission denied"},
        {"no newline: Permission denied", "no newline: Permission denied"},
        {"warning: could not open directory 'locked/': Permission denied\n", std::nullopt},
        {"warning: unable to access '/locked/x': Permission denied\n", std::nullopt},
        {"warning: could not open directory 'locked/': Permission denied\n"
         "warning: unable to access '/home/u/x': Permission denied\n",
         "warning: unable to access '/home/u/x': Permission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(refused_access(c.err, folders, +readable), c.line) << c.err;
    EXPECT_EQ(refused_access(std::string(5000, 'x') + "Permission denied", folders, +readable)->size(), 1000u);
}

TEST(GitRefusals, GitFilesAndAlternatesAreReadAsGitReadsThem) {
    using namespace std::string_literals;
    const auto dot = PointerFile::dot_git, common = PointerFile::commondir, back = PointerFile::gitdir;
    struct Case {
        std::string text;
        PointerFile kind;
        std::optional<std::string> want;
    } cases[] = {
        {"gitdir: ../main/.git/worktrees/w\n", dot, "/p/../main/.git/worktrees/w"},
        {"gitdir: /abs\r\n", dot, "/abs"},
        // Every line end at the end goes; a second line, a leading space and what follows a NUL
        // are git's as it takes them.
        {"gitdir: /abs\r\r\n\n", dot, "/abs"},
        {"gitdir: in\n/../o\n", dot, "/p/in\n/../o"},
        {"gitdir:  in\n", dot, "/p/ in"},
        {"gitdir: ../o\0x\n"s, dot, "/p/../o"},
        {"gitdir:/abs\n", dot, std::nullopt},
        {"gitdir: \n", dot, std::nullopt},
        {"nonsense\n", dot, std::nullopt},
        {"", dot, std::nullopt},
        {"../..\r\r\n", common, "/p/../.."},
        {"\n", common, "/p"},
        {"", common, std::nullopt},
        {"/w/.git \t\n", back, "/w/.git"},
    };
    for (const auto& c : cases) EXPECT_EQ(linked_git_dir(c.text, "/p", c.kind), c.want) << c.text;
    struct Alternates {
        std::string text;
        std::vector<std::string> want;
    } alternates[] = {
        {"# c\n/abs/objects\n\"/home/u\"\n\"/a\\tb/\\303\\251\"\n\nrel/objects\n",
         {"/abs/objects", "/home/u", "/a\tb/\xc3\xa9", "/o/rel/objects"}},
        // The character after a closing quote is passed over, and what follows is an entry.
        {"\"/h\"x/next\n", {"/h", "/next"}},
        {"\"/h\"/next\n", {"/h", "/o/next"}},
        // A quote spans lines; one git cannot unquote is a plain path.
        {"\"/a\nb\"\n", {"/a\nb"}},
        {"\"/a\\qb\"\n", {"/o/\"/a\\qb\""}},
        // A carriage return is part of the path, and the file ends at its first NUL.
        {"/s\r\n/t\0\n/u\n"s, {"/s\r", "/t"}},
    };
    for (const auto& a : alternates) EXPECT_EQ(alternate_folders(a.text, "/o"), a.want) << a.text;
    std::string many;
    for (int i = 0; i < 100; ++i) many += "/n" + std::to_string(i) + "\n";
    EXPECT_EQ(alternate_folders(many + "/home\n", "/o").back(), "/home");
}
