// The records of a worktree change cut short are the app's own: what a repository ships that
// looks like one (in the git folder where older versions kept them, or a stage folder in the work
// tree) is never acted on, and a listing or any other read changes nothing and runs nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "commands/git/branches.hpp"
#include "commands/git/status.hpp"
#include "commands/git/worktrees.hpp"
#include "git_run.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

using testkit::run_git;

// Every entry below `dir` with its kind, mode, size and bytes.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) v += " " + testkit::slurp(e.path());
        out[fs::relative(e.path(), dir).string()] = v;
    }
    return out;
}

std::string fields(const std::vector<std::string>& f) {
    std::string t;
    for (const auto& x : f) t += x + '\0';
    return t;
}

}  // namespace

TEST(ShippedWorktreeRecords, AreNeverActedOnAndReadsChangeNothing) {
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path proj = root / "unpacked";
    run_git(root, {"init", "-q", proj.string()});
    home.write("unpacked/a.txt", "a\n");
    run_git(proj, {"add", "-A"});
    run_git(proj, {"commit", "-q", "-m", "base"});
    run_git(proj, {"branch", "victim"});
    const std::string victim = run_git(proj, {"rev-parse", "victim"});
    // Whatever git's references change, the repository's hook leaves a mark.
    home.write("unpacked/.git/hooks/reference-transaction", "#!/bin/sh\necho \"$1\" >>.git/hook-ran\ncat >/dev/null\n");
    fs::permissions(proj / ".git/hooks/reference-transaction", fs::perms::owner_exec, fs::perm_options::add);
    // Records of a deletion of a worktree with the branch "victim", cut short after its worktree
    // left its place: in the form older versions wrote and in the one written now, where older
    // versions kept them, with the stage folder such a deletion leaves, moved mark and all.
    const std::string stage = ".marnel-worktree-0123456789abcdef01";
    const fs::path common = proj / ".git";
    home.write("unpacked/.git/marnel-worktree-steps/" + stage,
               fields({"remove", proj.string(), "wt", "1", "victim", "end"}));
    home.write("unpacked/.git/marnel-worktree-steps/.marnel-worktree-0123456789abcdef02",
               fields({"remove", common.string(), root.string() + "/gone", "wt", "1", "victim", "", "end"}));
    home.write("unpacked/" + stage + "/moved", "");
    fs::permissions(proj / stage, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(proj / ".git/marnel-worktree-steps", fs::perms::owner_all, fs::perm_options::replace);

    const auto before = tree_of(proj);
    EXPECT_TRUE(git::get_git_worktrees(proj.string()));
    EXPECT_TRUE(git::get_git_status(proj.string()));
    EXPECT_TRUE(git::get_git_branches(proj.string()));
    EXPECT_EQ(tree_of(proj), before);
    EXPECT_FALSE(fs::exists(proj / ".git/hook-ran"));

    // A change the user makes runs the hook as git does, and leaves the shipped records alone.
    const fs::path wt = root / "made";
    auto made = git::create_git_worktree(proj.string(), wt.string(), std::nullopt);
    ASSERT_TRUE(made) << made.error();
    auto gone = git::delete_git_worktree(proj.string(), wt.string(), "made");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_TRUE(fs::exists(proj / ".git/hook-ran")) << "the hook never ran: the fixture shows nothing";
    EXPECT_EQ(run_git(proj, {"rev-parse", "victim"}), victim);
    EXPECT_TRUE(fs::exists(proj / stage / "moved"));
    EXPECT_TRUE(fs::exists(proj / ".git/marnel-worktree-steps" / stage));
}
