// Making and deleting linked worktrees of a real repository, also while another process swaps a
// folder on the way to them for a link to somewhere outside.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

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

// A repository at `proj` with one commit of a file in a subfolder, and a branch "feature".
void make_repo(testkit::TempHome& home, const fs::path& proj) {
    run_git(proj.parent_path(), {"init", "-q", proj.string()});
    home.write(fs::relative(proj / "sub" / "b.txt", home.path()).string(), "b\n");
    run_git(proj, {"add", "-A"});
    run_git(proj, {"commit", "-q", "-m", "base"});
    run_git(proj, {"branch", "feature"});
}

// The linked worktree git lists at `place`, if any.
std::optional<git::GitWorktree> listed_at(const fs::path& proj, const fs::path& place) {
    auto listed = git::get_git_worktrees(proj.string());
    if (!listed) return std::nullopt;
    for (const auto& w : *listed)
        if (!w.isMain && w.path == place.string()) return w;
    return std::nullopt;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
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

TEST(WorktreeCreation, MakesTheWorktreeGitWouldAndRefusesWhereGitRefuses) {
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path proj = root / "proj", wts = proj / ".wt", outside = root / "outside";
    make_repo(home, proj);
    fs::create_directories(wts / "empty");
    home.write("proj/.wt/full/keep", "keep");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, proj / "lnk");
    // A worktree whose folder was removed by hand is still registered.
    run_git(proj, {"worktree", "add", "-q", (wts / "gone").string()});
    fs::remove_all(wts / "gone");

    struct Case {
        std::string path;
        std::optional<std::string> branch;
        fs::path place;      // where the worktree is made; empty when refused
        std::string listed;  // its branch, or the refusal's first words and "|" and words it holds
    };
    const std::string full = (wts / "full").string(), gone = (wts / "gone").string();
    const Case cases[] = {
        {(wts / "fresh").string(), std::nullopt, wts / "fresh", "fresh"},  // a new branch after the folder
        {(wts / "feat").string(), "feature", wts / "feat", "feature"},
        {(root / "away" / "deep" / "out").string(), std::nullopt, root / "away" / "deep" / "out", "out"},
        {"../rel", std::nullopt, root / "rel", "rel"},
        {"inner/rel2", std::nullopt, proj / "inner" / "rel2", "rel2"},
        {(wts / "empty").string(), std::nullopt, wts / "empty", "empty"},
        {full, std::nullopt, {}, "git worktree add failed: |fatal: '" + full + "' already exists\n"},
        {full, "feature", {}, "git worktree add failed: |fatal: '" + full + "' already exists\n"},
        {gone, std::nullopt, {}, "git worktree add failed: |fatal: '" + gone + "' is a missing but already registered"},
        // git would follow the link; the app makes nothing where a link leads.
        {(proj / "lnk" / "x").string(), std::nullopt, {}, "Failed to create worktree directory: |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto made = git::create_git_worktree(proj.string(), c.path, c.branch);
        if (c.place.empty()) {
            ASSERT_FALSE(made);
            const size_t bar = c.listed.find('|');
            EXPECT_TRUE(made.error().starts_with(c.listed.substr(0, bar))) << made.error();
            EXPECT_NE(made.error().find(c.listed.substr(bar + 1)), std::string::npos) << made.error();
            continue;
        }
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(testkit::slurp(c.place / "sub" / "b.txt"), "b\n");
        auto listed = listed_at(proj, c.place);
        ASSERT_TRUE(listed) << c.place << " is not listed";
        EXPECT_EQ(listed->branch, c.listed);
        EXPECT_TRUE(fs::is_directory(proj / ".git" / "worktrees" / c.place.filename()));
    }
    EXPECT_EQ(testkit::slurp(wts / "full" / "keep"), "keep");
    EXPECT_TRUE(fs::is_empty(outside));
    // Nothing is left beside the worktrees.
    EXPECT_EQ(names_in(wts), (std::set<std::string>{"empty", "feat", "fresh", "full"}));
    EXPECT_EQ(names_in(root / "away" / "deep"), std::set<std::string>{"out"});
}

TEST(WorktreeCreation, AFolderSwappedForALinkNeverLeadsTheCheckoutOutside) {
    // Worktrees are made at proj/.wt/wt<n> while another process exchanges .wt with a link to an
    // empty folder outside, over and over (and then only now and then, so that calls succeed
    // while it runs): whatever the timing, nothing lands outside, and each call that succeeds
    // (or fails with git's worktree kept) made a whole worktree at the place it was asked for,
    // listed there.
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path proj = root / "proj", wts = proj / ".wt", outside = root / "outside";
    make_repo(home, proj);
    fs::create_directories(wts);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, proj / ".wt-link");

    struct Phase {
        long rest;  // of the racer between two exchanges
        int calls;
    };
    int call = 0, wrote_outside = 0, made_racing_now_and_then = 0;
    std::set<std::string> worktrees;
    for (const Phase phase : {Phase{0, 40}, Phase{1000, 20}}) {
        testkit::ExchangeRacer racer(wts, proj / ".wt-link", phase.rest);
        int made = 0, outside_before = wrote_outside;
        for (int k = 0; k < phase.calls; ++k) {
            const fs::path wt = wts / ("wt" + std::to_string(++call));
            racer.resume();
            const auto ok = git::create_git_worktree(proj.string(), wt.string(), std::nullopt);
            racer.pause();
            if (!fs::is_empty(outside)) {
                ++wrote_outside;
                for (const auto& e : fs::directory_iterator(outside)) fs::remove_all(e.path());
            }
            // git keeps a worktree it has checked out though it fails after (here at a link
            // swapped under a path it resolves then): it is in its place, as git's own would be.
            if (!ok && !fs::exists(wt)) continue;
            if (ok) ++made;
            worktrees.insert(wt.filename().string());
            EXPECT_EQ(testkit::slurp(wt / "sub" / "b.txt"), "b\n") << "call " << call;
            EXPECT_TRUE(listed_at(proj, wt)) << "call " << call << ": " << wt << " is not listed";
        }
        std::cerr << made << " of " << phase.calls << " calls made a worktree, " << wrote_outside - outside_before
                  << " wrote outside, " << racer.swaps() << " swaps\n";
        if (phase.rest > 0) made_racing_now_and_then = made;
    }
    EXPECT_EQ(wrote_outside, 0) << wrote_outside << " of " << call << " calls wrote outside";
    EXPECT_GT(made_racing_now_and_then, 0);
    // Nothing of the app's is left beside the worktrees.
    EXPECT_EQ(names_in(wts), worktrees);
}
