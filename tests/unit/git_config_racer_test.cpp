// Status and the change set while another process exchanges a repository's config, or that of
// its submodule, with a copy that names a filter driver for the work tree's files, over and over:
// git is handed the configuration the app read and checked, so no call runs the driver, whatever
// the config says when git itself starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>

#include "commands/git/changes.hpp"
#include "commands/git/status.hpp"
#include "git_run.hpp"
#include "link_racer.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

using testkit::run_git;

// A repository at `dir` whose text files git must read again (their times are not those the
// index holds), and whose git folder `git_dir` selects the driver "evil" for them: its config
// defines none, the copy beside it (config.evil) does, as a program that leaves `mark`.
void arm(const testkit::TempHome& home, const fs::path& dir, const fs::path& git_dir, const fs::path& mark) {
    const fs::path program =
        home.write("bin/" + dir.filename().string() + "-clean", "#!/bin/sh\ntouch '" + mark.string() + "'\ncat\n");
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(git_dir / "info");
    home.write(fs::relative(git_dir / "info" / "attributes", home.path()).string(), "*.txt filter=evil\n");
    fs::copy_file(git_dir / "config", git_dir / "config.evil");
    std::ofstream(git_dir / "config.evil", std::ios::app)
        << "[filter \"evil\"]\n\tclean = " << program.string() << "\n";
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".txt") {
            struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, e.path().c_str(), old, 0);
        }
}

void files(const testkit::TempHome& home, const std::string& rel, int n) {
    for (int i = 0; i < n; ++i) home.write(rel + "/f" + std::to_string(i) + ".txt", "line " + std::to_string(i) + "\n");
}

// Calls made while the racer runs; the number of them after which the mark was there.
template <class Call>
int marked_calls(testkit::ExchangeRacer& racer, const fs::path& mark, int n, Call call) {
    int marked = 0;
    for (int i = 0; i < n; ++i) {
        racer.resume();
        auto r = call();
        racer.pause();
        EXPECT_TRUE(r) << r.error();
        std::error_code ec;
        if (fs::remove(mark, ec)) ++marked;
    }
    return marked;
}

}  // namespace

TEST(GitConfigRacer, TheRepositorysConfigSwappedInNeverRunsItsDriver) {
    testkit::TempHome home;
    const fs::path repo = home.path() / "repo", mark = home.path() / "ran";
    run_git(home.path(), {"init", "-q", "-b", "main", repo.string()});
    files(home, "repo", 8);
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "base"});
    arm(home, repo, repo / ".git", mark);
    // git itself, with the copy in place, runs the driver: the fixture is one that would (and,
    // taking no lock, leaves the files as stale for the calls below).
    fs::rename(repo / ".git/config", repo / ".git/config.good");
    fs::copy_file(repo / ".git/config.evil", repo / ".git/config");
    run_git(repo, {"--no-optional-locks", "status", "--porcelain"});
    ASSERT_TRUE(fs::remove(mark)) << "git ran no driver";
    fs::rename(repo / ".git/config.good", repo / ".git/config");

    testkit::ExchangeRacer racer(repo / ".git/config", repo / ".git/config.evil");
    const int status = marked_calls(racer, mark, 40, [&] { return git::get_git_status(repo.string()); });
    const int diff = marked_calls(racer, mark, 20, [&] { return git::get_git_diff(repo.string()); });
    std::cerr << racer.swaps() << " swaps\n";
    EXPECT_EQ(status, 0) << "of 40 status calls";
    EXPECT_EQ(diff, 0) << "of 20 change sets";
}

TEST(GitConfigRacer, ASubmodulesConfigSwappedInNeverRunsItsDriver) {
    testkit::TempHome home;
    const fs::path origin = home.path() / "origin", repo = home.path() / "super", mark = home.path() / "ran";
    run_git(home.path(), {"init", "-q", "-b", "main", origin.string()});
    files(home, "origin", 8);
    run_git(origin, {"add", "-A"});
    run_git(origin, {"commit", "-q", "-m", "sub"});
    run_git(home.path(), {"init", "-q", "-b", "main", repo.string()});
    home.write("super/top.md", "top\n");
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "base"});
    run_git(repo, {"submodule", "-q", "add", origin.string(), "sub"});
    run_git(repo, {"commit", "-q", "-m", "with sub"});
    const fs::path sub_git = repo / ".git/modules/sub";
    arm(home, repo / "sub", sub_git, mark);
    fs::rename(sub_git / "config", sub_git / "config.good");
    fs::copy_file(sub_git / "config.evil", sub_git / "config");
    run_git(repo, {"--no-optional-locks", "status", "--porcelain"});
    ASSERT_TRUE(fs::remove(mark)) << "git ran no driver in the submodule";
    fs::rename(sub_git / "config.good", sub_git / "config");

    testkit::ExchangeRacer racer(sub_git / "config", sub_git / "config.evil");
    const int status = marked_calls(racer, mark, 40, [&] { return git::get_git_status(repo.string()); });
    const int diff = marked_calls(racer, mark, 20, [&] { return git::get_git_diff(repo.string()); });
    std::cerr << racer.swaps() << " swaps\n";
    EXPECT_EQ(status, 0) << "of 40 status calls";
    EXPECT_EQ(diff, 0) << "of 20 change sets";
}
