// Making and deleting linked worktrees of a real repository, also while another process swaps a
// folder on the way to them for a link to somewhere outside.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "commands/git/worktrees.hpp"
#include "git_run.hpp"
#include "link_racer.hpp"
#include "platform/process.hpp"
#include "support/step_points.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

using testkit::run_git;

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

namespace {

// At one step of a deletion, the user commits on the branch from a terminal.
std::string g_moved_at;
fs::path g_repo;
std::string g_new_work;
void commit_on_branch(const char* step) {
    if (g_moved_at != step) return;
    auto made = platform::run("git", {"-C", g_repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com",
                                      "commit-tree", "-p", "wt", "-m", "new work", "wt^{tree}"});
    if (!made || made->exit_code != 0) return;
    g_new_work = made->out.substr(0, made->out.size() - 1);
    (void)platform::run("git", {"-C", g_repo.string(), "update-ref", "refs/heads/wt", g_new_work});
}

}  // namespace

TEST(WorktreeDeletion, ABranchMovedOnSinceTheDeletionBeganIsKept) {
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path proj = root / "proj", wt = root / "wt";
    make_repo(home, proj);
    g_repo = proj;
    g_moved_at = "worktree-delete: entry pruned, branch not deleted yet";
    ASSERT_TRUE(git::create_git_worktree(proj.string(), wt.string(), std::nullopt));
    steps::g_hook = &commit_on_branch;
    auto gone = git::delete_git_worktree(proj.string(), wt.string(), "wt");
    steps::g_hook = nullptr;
    ASSERT_FALSE(g_new_work.empty()) << "the deletion never reached the step";
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Branch moved since the worktree's deletion began, so it was kept: wt");
    EXPECT_FALSE(fs::exists(wt));
    EXPECT_FALSE(listed_at(proj, wt));
    auto at = platform::run("git", {"-C", proj.string(), "rev-parse", "refs/heads/wt"});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->out, g_new_work + "\n");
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

TEST(WorktreeCreation, APathThroughALinkTheUserKeepsWorksAsInATerminal) {
    // ~/work leads to ~/data/work, and the project is opened as ~/work/proj; the home folder the
    // app is given is itself a link (~/hl to ~/data). A link above the project or the home folder
    // is followed, as plain git follows it; one below those is not.
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path real = root / "data" / "work", proj = root / "work" / "proj", outside = root / "outside";
    fs::create_directories(real);
    fs::create_directories(outside);
    fs::create_directory_symlink(real, root / "work");
    fs::create_directory_symlink(root / "data", root / "hl");
    fs::create_directory_symlink(outside, real / "lnk");
    fs::create_directory_symlink(real, root / "other-link");
    make_repo(home, proj);
    ::setenv("HOME", (root / "hl").c_str(), 1);

    struct Case {
        std::string path;  // as the user gives it
        fs::path place;    // where the worktree is made; empty when refused
    };
    const Case cases[] = {
        {(root / "work" / "wt-abs").string(), real / "wt-abs"},
        {"../wt-rel", real / "wt-rel"},
        {(root / "work" / "new" / "deep" / "wt").string(), real / "new" / "deep" / "wt"},
        {(root / "hl" / "wt-home").string(), root / "data" / "wt-home"},
        {(root / "work" / "lnk" / "x").string(), {}},
        {(root / "other-link" / "x").string(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto made = git::create_git_worktree(proj.string(), c.path, std::nullopt);
        if (c.place.empty()) {
            ASSERT_FALSE(made);
            EXPECT_TRUE(made.error().starts_with("Failed to create worktree directory: ")) << made.error();
            continue;
        }
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(testkit::slurp(c.place / "sub" / "b.txt"), "b\n");
        EXPECT_TRUE(listed_at(proj, c.place)) << c.place << " is not listed";
        auto gone = git::delete_git_worktree(proj.string(), c.path, c.place.filename().string());
        ASSERT_TRUE(gone) << gone.error();
        EXPECT_FALSE(fs::exists(c.place));
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(real / "x"));
}

TEST(WorktreeCreation, AFailingPostCheckoutHookLeavesWhatPlainGitLeaves) {
    // git keeps the worktree it checked out, exits non-zero, and a retry finds the place taken.
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    const fs::path proj = root / "proj";
    make_repo(home, proj);
    home.write("proj/.git/hooks/post-checkout", "#!/bin/sh\necho the hook says no >&2\nexit 1\n");
    fs::permissions(proj / ".git/hooks/post-checkout", fs::perms::owner_exec, fs::perm_options::add);
    auto plain = [&](const fs::path& place) {
        return platform::run("git", {"-C", proj.string(), "worktree", "add", place.string()});
    };
    const fs::path by_git = root / "by-git", ours = root / "ours";
    auto git_first = plain(by_git), git_again = plain(by_git);
    ASSERT_TRUE(git_first && git_again);
    EXPECT_NE(git_first->exit_code, 0);
    EXPECT_NE(git_again->err.find("already exists"), std::string::npos) << git_again->err;

    auto first = git::create_git_worktree(proj.string(), ours.string(), std::nullopt);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("git worktree add failed: ")) << first.error();
    EXPECT_NE(first.error().find("the hook says no"), std::string::npos) << first.error();
    auto again = git::create_git_worktree(proj.string(), ours.string(), std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "git worktree add failed: fatal: '" + ours.string() + "' already exists\n");
    for (const fs::path& wt : {by_git, ours}) {
        SCOPED_TRACE(wt);
        EXPECT_EQ(testkit::slurp(wt / "sub" / "b.txt"), "b\n");
        auto listed = listed_at(proj, wt);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->branch, wt.filename().string());
        EXPECT_FALSE(listed->isLocked);
    }
    fs::remove(proj / ".git/hooks/post-checkout");
    auto gone = git::delete_git_worktree(proj.string(), ours.string(), "ours");
    EXPECT_TRUE(gone) << gone.error();
    EXPECT_FALSE(listed_at(proj, ours));
}

TEST(WorktreeCreation, AFolderSwappedForALinkNeverLeadsTheCheckoutOutside) {
    // Worktrees are made at <wts>/wt<n> while another process exchanges <wts> with a link to an
    // empty folder outside, over and over (and then only now and then, so that calls succeed
    // while it runs): whatever the timing, nothing lands outside, and each call that succeeds
    // (or fails with git's worktree kept) made a whole worktree at the place it was asked for,
    // listed there. <wts> lies in the project, or beside it below a link of the user's that both
    // the project and the worktrees are named through (~/work leading to ~/data/work).
    struct Layout {
        const char* what;
        fs::path named;  // where the project and the worktrees' folder are named from
        fs::path real;   // where they lie
        fs::path wts;    // the worktrees' folder, below `named`
    };
    testkit::TempHome home;
    const fs::path root = fs::canonical(home.path());
    fs::create_directories(root / "data" / "work");
    fs::create_directory_symlink(root / "data" / "work", root / "work");
    const Layout layouts[] = {
        {"in the project", root, root, root / "proj" / ".wt"},
        {"beside the project, through the user's link", root / "work", root / "data" / "work", root / "work" / ".wt"},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        const fs::path proj = l.named / "proj", outside = root / "outside";
        const fs::path real_wts = l.real / fs::relative(l.wts, l.named);
        if (!fs::exists(proj)) make_repo(home, proj);
        fs::create_directories(real_wts);
        fs::create_directories(outside);
        fs::create_directory_symlink(outside, real_wts.string() + "-link");

        struct Phase {
            long rest;  // of the racer between two exchanges
            int calls;
        };
        int call = 0, wrote_outside = 0, made_racing_now_and_then = 0;
        std::set<std::string> worktrees;
        for (const Phase phase : {Phase{0, 40}, Phase{1000, 20}}) {
            testkit::ExchangeRacer racer(real_wts, real_wts.string() + "-link", phase.rest);
            int made = 0, outside_before = wrote_outside;
            for (int k = 0; k < phase.calls; ++k) {
                const std::string name = "wt" + std::to_string(++call);
                racer.resume();
                const auto ok = git::create_git_worktree(proj.string(), (l.wts / name).string(), std::nullopt);
                racer.pause();
                if (!fs::is_empty(outside)) {
                    ++wrote_outside;
                    for (const auto& e : fs::directory_iterator(outside)) fs::remove_all(e.path());
                }
                // git keeps a worktree it has checked out though it fails after (here at a link
                // swapped under a path it resolves then): it is in its place, as git's own would be.
                const fs::path wt = real_wts / name;
                if (!ok && !fs::exists(wt)) continue;
                if (ok) ++made;
                worktrees.insert(name);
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
        EXPECT_EQ(names_in(real_wts), worktrees);
    }
}
