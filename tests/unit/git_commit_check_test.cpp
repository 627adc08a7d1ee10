// A commit takes the project's files as they lie inside it: while another process exchanges a
// tracked folder with a link to a folder outside, over and over, no commit holds the outside
// text, each refused commit names a path, and nothing of the outside stays staged. Commits that git converts (line
// endings, a clean filter), links, a first commit and a project inside its repository still go through whole.
#include <gtest/gtest.h>

#include <iostream>

#include "commands/git/runner.hpp"
#include "commands/git/staged_check.hpp"
#include "link_racer.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

std::string git_in(const fs::path& dir, std::vector<std::string> args, int* code = nullptr) {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"});
    auto r = platform::run("git", args);
    if (code) *code = r ? r->exit_code : -1;
    else EXPECT_TRUE(r && r->exit_code == 0) << args[6] << ": " << (r ? r->err : r.error());
    return r ? r->out : std::string();
}

void init(const fs::path& repo) {
    fs::create_directories(repo);
    git_in(repo, {"init", "-q", "-b", "main"});
    git_in(repo, {"config", "user.name", "T"});
    git_in(repo, {"config", "user.email", "t@example.com"});
}

}  // namespace

TEST(GitCommitCheck, AFolderSwappedForALinkOutsideNeverCommitsItsText) {
    testkit::TempHome home;
    const fs::path repo = home.path() / "repo", outside = home.path() / "outside";
    init(repo);
    for (int i = 0; i < 8; ++i) {
        home.write("repo/d/f" + std::to_string(i) + ".txt", "inside " + std::to_string(i) + "\n");
        home.write("outside/f" + std::to_string(i) + ".txt", "OUTSIDE " + std::to_string(i) + "\n");
    }
    home.write("repo/.git/info/exclude", "/d-link\n");
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "-m", "base"});
    fs::create_directory_symlink(outside, repo / "d-link");

    testkit::ExchangeRacer racer(repo / "d", repo / "d-link");
    int committed = 0, refused = 0;
    for (int round = 1; round <= 60; ++round) {
        // Changed each round, so git reads them again (through whatever stands at `d` then).
        for (int i = 0; i < 8; ++i)
            home.write("repo/d/f" + std::to_string(i) + ".txt",
                       "inside " + std::to_string(i) + ", round " + std::to_string(round) + "\n");
        racer.resume();
        Status s = git::git_commit(repo.string(), "round " + std::to_string(round));
        racer.pause();
        if (s) {
            ++committed;
        } else if (s.error().starts_with("Nothing was committed")) {
            ++refused;
            EXPECT_NE(s.error().find("what git staged for d"), std::string::npos) << s.error();
        } else {
            // git itself may stumble over the folder that moves, or find the tree as the last
            // commit has it (the link in the folder's place); nothing is committed then either.
            EXPECT_TRUE(s.error().starts_with("git add failed") || s.error().starts_with("git commit failed"))
                << s.error();
        }
        int found = 0;
        git_in(repo, {"grep", "-q", "OUTSIDE", "HEAD"}, &found);
        ASSERT_NE(found, 0) << "round " << round << " committed an outside file's text";
        git_in(repo, {"grep", "-q", "--cached", "OUTSIDE"}, &found);
        ASSERT_NE(found, 0) << "round " << round << " left an outside file's text staged";
    }
    std::cerr << racer.swaps() << " swaps, " << committed << " commits, " << refused << " refused\n";
}

TEST(GitCommitCheck, WhatGitConvertsOrLinksIsCommittedAsGitStagesIt) {
    struct Case {
        const char* name;
        std::function<void(const testkit::TempHome&, const fs::path&)> arrange;
        const char* path;     // a path of the commit, from the top
        const char* content;  // what the commit holds there
    } cases[] = {
        {"line endings turned",
         [](auto& h, auto&) {
             h.write("repo/.gitattributes", "*.txt text eol=crlf\n");
             h.write("repo/a.txt", "one\r\ntwo\r\n");
         },
         "a.txt", "one\ntwo\n"},
        {"a clean filter",
         [](auto& h, auto& repo) {
             git_in(repo, {"config", "filter.up.clean", "tr a-z A-Z"});
             h.write("repo/.gitattributes", "*.up filter=up\n");
             h.write("repo/b.up", "quiet\n");
         },
         "b.up", "QUIET\n"},
        {"a link", [](auto&, auto& repo) { fs::create_symlink("../elsewhere", repo / "l"); }, "l", "../elsewhere"},
        {"an executable in a folder",
         [](auto& h, auto&) {
             fs::permissions(h.write("repo/bin/x.sh", "#!/bin/sh\n"), fs::perms::owner_exec, fs::perm_options::add);
         },
         "bin/x.sh", "#!/bin/sh\n"},
    };
    for (const auto& c : cases) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (first ? ", first commit" : ", later commit"));
            testkit::TempHome home;
            const fs::path repo = home.path() / "repo";
            init(repo);
            if (!first) {
                home.write("repo/base", "base\n");
                git_in(repo, {"add", "-A"});
                git_in(repo, {"commit", "-q", "-m", "base"});
            }
            c.arrange(home, repo);
            // Called from a folder inside the repository, as a project may be.
            fs::create_directories(repo / "sub");
            home.write("repo/sub/s.txt", "s\n");
            Status s = git::git_commit((repo / "sub").string(), "m");
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ(git_in(repo, {"show", std::string("HEAD:") + c.path}), c.content);
            EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
        }
    }
}

// The check reads each file once, in reads of 64 KiB that ask for a byte more than the size
// leaves: files that end on, just before and just after a read's end, and empty ones, are
// committed whole.
TEST(GitCommitCheck, FilesOfEverySizeAroundAReadAreCommittedWhole) {
    testkit::TempHome home;
    const fs::path repo = home.path() / "repo";
    init(repo);
    home.write("repo/base", "base\n");
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "-m", "base"});
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 131072, 200001};
    for (size_t n : sizes) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
        home.write("repo/d/f" + std::to_string(n), text);
    }
    Status s = git::git_commit(repo.string(), "sizes");
    ASSERT_TRUE(s) << s.error();
    for (size_t n : sizes)
        EXPECT_EQ(git_in(repo, {"cat-file", "-s", "HEAD:d/f" + std::to_string(n)}), std::to_string(n) + "\n");
    EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
}

// Among hundreds of changed files, compared side by side, the one whose staged text is not the
// file's (a clean filter whose output changes on every run, so git's text and the check's never
// agree) is the one the refusal names, and it alone is staged no more (git runs confined here, as
// for a user's commit); once it agrees, every file is committed.
TEST(GitCommitCheck, AmongManyFilesTheOneThatDiffersIsNamed) {
    testkit::TempHome home;
    const fs::path repo = home.path() / "repo";
    init(repo);
    home.write("repo/base", "base\n");
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "-m", "base"});
    git_in(repo, {"config", "filter.run.clean", "cat; echo $$"});
    home.write("repo/.gitattributes", "*.run filter=run\n");
    for (int i = 0; i < 150; ++i) {
        home.write("repo/a/f" + std::to_string(i), "a " + std::to_string(i) + "\n");
        home.write("repo/z/f" + std::to_string(i), "z " + std::to_string(i) + "\n");
    }
    home.write("repo/m/x.run", "changes\n");
    Status s = git::git_commit(repo.string(), "many");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Nothing was committed: what git staged for m/x.run is not")) << s.error();
    EXPECT_EQ(git_in(repo, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_EQ(git_in(repo, {"ls-files", "--", "m"}), "") << "what differed stays staged";
    EXPECT_EQ(git_in(repo, {"ls-files", "--", "z/f149"}), "z/f149\n");

    git_in(repo, {"config", "--unset", "filter.run.clean"});
    s = git::git_commit(repo.string(), "many");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(git_in(repo, {"ls-tree", "-r", "--name-only", "HEAD"}), git_in(repo, {"ls-files"}));
    EXPECT_EQ(git_in(repo, {"show", "HEAD:m/x.run"}), "changes\n");
    EXPECT_EQ(git_in(repo, {"show", "HEAD:z/f149"}), "z 149\n");
    EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
}

// Paths that differ and together run past what one git run is given (twenty of 4 KiB each) are
// all staged no more.
TEST(GitCommitCheck, ManyLongPathsThatDifferAreAllUnstaged) {
    testkit::TempHome home;
    const fs::path repo = home.path() / "repo";
    init(repo);
    home.write("repo/base", "base\n");
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "-m", "base"});
    git_in(repo, {"config", "filter.run.clean", "cat; echo $$"});
    home.write("repo/.gitattributes", "*.run filter=run\n");
    std::string deep;
    for (int i = 0; i < 16; ++i) deep += std::string(250, static_cast<char>('a' + i)) + "/";
    for (int i = 0; i < 20; ++i) home.write("repo/" + deep + std::to_string(i) + ".run", "x\n");
    home.write("repo/plain", "plain\n");
    Status s = git::git_commit(repo.string(), "long");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find(" and 19 more is not"), std::string::npos) << s.error();
    EXPECT_EQ(git_in(repo, {"ls-files", "--", "a*"}), "") << "what differed stays staged";
    EXPECT_EQ(git_in(repo, {"ls-files", "--", "plain"}), "plain\n");
}
