// Deleting a linked worktree of a real repository while another process swaps a folder on the
// way to it for a link to somewhere outside.
#include <gtest/gtest.h>

#include <iostream>

#include "commands/git/worktrees.hpp"
#include "link_racer.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

void run_git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"});
    auto r = platform::run("git", args);
    ASSERT_TRUE(r && r->exit_code == 0) << args[6] << ": " << (r ? r->err : r.error());
}

}  // namespace

TEST(WorktreeDeletion, AFolderSwappedForALinkNeverLeadsTheRemovalOutside) {
    // The worktree is kept inside the project, at proj/.wt/wt1. Another process exchanges .wt
    // with a link to a folder outside that holds a wt1 of its own, whose .git is a copy of the
    // real one, over and over while the worktree is deleted and made again: whatever the timing,
    // the outside folder survives, and a deletion that succeeds took the real worktree.
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path proj = root / "proj", wt = proj / ".wt" / "wt1", outside = root / "outside";
    run_git(root, {"init", "-q", proj.string()});
    run_git(proj, {"commit", "-q", "--allow-empty", "-m", "base"});
    // Each call begins with the worktree whole and registered, whatever the last one left.
    auto add = [&] {
        fs::remove_all(wt);
        run_git(proj, {"worktree", "prune"});
        run_git(proj, {"worktree", "add", "-q", "--detach", wt.string()});
    };
    auto whole = [&] { return fs::exists(wt / ".git") && fs::is_directory(proj / ".git" / "worktrees" / "wt1"); };
    add();
    fs::create_directories(outside / "wt1");
    fs::copy_file(wt / ".git", outside / "wt1" / ".git");
    home.write("outside/wt1/keep", "keep me");
    fs::create_directory_symlink(outside, proj / ".wt-link");

    long deleted = 0;
    int reached_outside_at = 0;
    {
        testkit::ExchangeRacer racer(proj / ".wt", proj / ".wt-link");
        for (int call = 1; call <= 200 && reached_outside_at == 0; ++call) {
            racer.resume();
            const bool ok = static_cast<bool>(git::delete_git_worktree(proj.string(), wt.string(), std::nullopt));
            racer.pause();
            if (!fs::exists(outside / "wt1" / "keep")) reached_outside_at = call;
            if (ok) {
                ++deleted;
                EXPECT_FALSE(fs::exists(wt)) << "call " << call << " answered success and left the worktree";
            }
            if (!whole()) add();
        }
        std::cerr << deleted << " deletions, " << racer.swaps() << " swaps\n";
    }
    EXPECT_EQ(reached_outside_at, 0) << "the outside folder was removed at call " << reached_outside_at;
    EXPECT_GT(deleted, 0) << "no call deleted the worktree";
    EXPECT_TRUE(fs::is_directory(proj / ".wt") && !fs::is_symlink(proj / ".wt"));
}
