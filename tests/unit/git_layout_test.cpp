// The folders a git child pointed at a project may reach: every layout git itself makes is
// accepted, with its git folders and object stores, and every other place a repository's files
// can name (another work tree's ".git", a bare repository, the home folder, "/") is refused,
// naming it, whoever owns it. Each layout is made by git itself where git makes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "commands/git/layout.hpp"
#include "git_run.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::git;
namespace fs = std::filesystem;

namespace {

using testkit::run_git;

// Throws when `p` does not exist, so a path must be on disk before it is used as an expectation;
// the refusal table below relies on "other" having been made before its rows are built.
std::string canonical_text(const fs::path& p) { return fs::canonical(p).string(); }

// Only `p` is canonicalised. The list's entries are compared as they stand, so a layout that
// reported a folder through a symlink would not match.
bool has(const std::vector<std::string>& list, const fs::path& p) {
    return std::find(list.begin(), list.end(), canonical_text(p)) != list.end();
}

// gtest builds a new fixture for each test, so each has its own home folder and names such as
// "main" can be used again without clashing.
class GitLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // git refuses to commit without an identity, and `repo` commits.
        home_.write(".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
        h_ = home_.path();
    }
    // A repository with one commit at `dir`, made with `options` for `git init`.
    void repo(const fs::path& dir, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"init", "-q"};
        // The options go in before the folder, which `git init` takes as its last argument. Only
        // the folder's parent is created beforehand; `git init` makes the folder itself.
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.string());
        fs::create_directories(dir.parent_path());
        run_git(h_, args);
        // `home_.write` takes a path relative to the home folder, hence the conversion from the
        // full path here and in the tests.
        home_.write(fs::relative(dir / "f.txt", h_).string(), "f\n");
        run_git(dir, {"add", "-A"});
        // A commit has to exist before `worktree add` can check anything out or a submodule can be
        // added from this repository.
        run_git(dir, {"commit", "-q", "-m", "base"});
    }
    Result<RepoLayout> of(const fs::path& project) { return repository_layout({project.string()}, {}, {}); }
    // Makes `dir` a work tree whose ".git" is a file pointing at `target`. Nothing is written in
    // `target`, so it does not name `dir` back unless a test arranges that.
    void gitfile(const fs::path& dir, const fs::path& target) {
        fs::create_directories(dir);
        home_.write(fs::relative(dir / ".git", h_).string(), "gitdir: " + target.string() + "\n");
    }

    testkit::TempHome home_;
    fs::path h_;
};

}  // namespace

TEST_F(GitLayout, TheLayoutsGitMakesAreAccepted) {
    // A linked worktree whose common folder lies elsewhere.
    repo(h_ / "main");
    // The worktree gets its own git folder, main/.git/worktrees/linked, and shares main/.git,
    // which is why its row below expects two folders.
    run_git(h_ / "main", {"worktree", "add", "-q", (h_ / "work/linked").string()});
    // A folder made with --separate-git-dir, kept elsewhere in the home folder.
    fs::create_directories(h_ / "gitdirs");
    repo(h_ / "sep", {"--separate-git-dir=" + (h_ / "gitdirs/sep").string()});
    // A submodule whose git folder was moved elsewhere, its core.worktree naming its work tree.
    repo(h_ / "subsrc");
    repo(h_ / "super");
    run_git(h_ / "super", {"submodule", "-q", "add", (h_ / "subsrc").string(), "sub"});
    fs::create_directories(h_ / "modules");
    // The move breaks both directions: sub/.git still names the old place, and the relative
    // core.worktree would now be taken from the new one. The next two steps write both again as
    // full paths.
    fs::rename(h_ / "super/.git/modules/sub", h_ / "modules/sub");
    gitfile(h_ / "super/sub", h_ / "modules/sub");
    run_git(h_,
            {"config", "--file", (h_ / "modules/sub/config").string(), "core.worktree", (h_ / "super/sub").string()});
    // Alternates of a clone made with --reference.
    run_git(h_, {"clone", "-q", "--reference", (h_ / "main").string(), (h_ / "main").string(), (h_ / "ref").string()});

    struct Case {
        fs::path project;
        std::vector<fs::path> git_folders;
        // Object stores outside the repository's own git folder. Only the clone made with
        // --reference has one; the other rows expect an empty list.
        std::vector<fs::path> objects;
    } cases[] = {
        {h_ / "main", {h_ / "main/.git"}, {}},
        {h_ / "main/sub-folder-of-it", {h_ / "main/.git"}, {}},
        {h_ / "work/linked", {h_ / "main/.git/worktrees/linked", h_ / "main/.git"}, {}},
        {h_ / "sep", {h_ / "gitdirs/sep"}, {}},
        {h_ / "super/sub", {h_ / "modules/sub"}, {}},
        {h_ / "ref", {h_ / "ref/.git"}, {h_ / "main/.git/objects"}},
    };
    // The table holds plain paths, so this folder can be made after it, but it must exist before
    // the loop asks for its layout. It has no ".git" of its own, and the repository above it is
    // expected.
    fs::create_directories(h_ / "main/sub-folder-of-it");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project.string());
        auto layout = of(c.project);
        ASSERT_TRUE(layout) << layout.error();
        for (const auto& g : c.git_folders) EXPECT_TRUE(has(layout->git_folders, g)) << g;
        // The loop above shows that nothing expected is absent; the equal count shows that nothing
        // else was let in.
        EXPECT_EQ(layout->git_folders.size(), c.git_folders.size());
        for (const auto& o : c.objects) EXPECT_TRUE(has(layout->objects, o)) << o;
        EXPECT_EQ(layout->objects.size(), c.objects.size());
    }
    // The superproject reads its submodule's git folder, wherever git keeps it.
    auto super = repository_layout({(h_ / "super").string()}, {}, {(h_ / "modules/sub").string()});
    ASSERT_TRUE(super) << super.error();
    EXPECT_TRUE(has(super->git_folders, h_ / "modules/sub"));
}

TEST_F(GitLayout, AFolderARepositoryNamesOutsideItIsRefusedNamingIt) {
    repo(h_ / "other");
    repo(h_ / "bare-src");
    run_git(h_, {"clone", "-q", "--bare", (h_ / "bare-src").string(), (h_ / "dotfiles.git").string()});
    repo(h_ / "main");
    run_git(h_ / "main", {"worktree", "add", "-q", (h_ / "linked").string()});
    struct Case {
        const char* name;
        std::function<void(const fs::path& project)> make;
        // Matched as a part of the error text. The rows for "/" include the character after it ("/
        // " or "/,"), since a lone slash would match any path in the message.
        std::string named;  // what the error names
    } cases[] = {
        {"another work tree's .git", [&](const fs::path& p) { gitfile(p, h_ / "other/.git"); }, "other/.git"},
        {"a bare repository", [&](const fs::path& p) { gitfile(p, h_ / "dotfiles.git"); }, "dotfiles.git"},
        {"the home folder", [&](const fs::path& p) { gitfile(p, h_); }, h_.filename().string()},
        {"/", [&](const fs::path& p) { gitfile(p, "/"); }, "git folder / "},
        {"a linked worktree's entry that names another worktree",
         [&](const fs::path& p) { gitfile(p, h_ / "main/.git/worktrees/linked"); }, "worktrees/linked"},
        {"a commondir naming another repository",
         [&](const fs::path& p) {
             // A bare `git init` is enough for these rows: the refusal is about where the files
             // point, so no commit is needed.
             run_git(h_, {"init", "-q", p.string()});
             home_.write(fs::relative(p / ".git/commondir", h_).string(), (h_ / "other/.git").string() + "\n");
         },
         "other/.git as its common folder"},
        {"alternates naming the home folder",
         [&](const fs::path& p) {
             run_git(h_, {"init", "-q", p.string()});
             home_.write(fs::relative(p / ".git/objects/info/alternates", h_).string(), h_.string() + "\n");
         },
         "alternates name " + canonical_text(h_)},
        {"alternates naming /",
         [&](const fs::path& p) {
             run_git(h_, {"init", "-q", p.string()});
             home_.write(fs::relative(p / ".git/objects/info/alternates", h_).string(), "/\n");
         },
         "alternates name /,"},
        {"alternates naming a folder that is no object store",
         [&](const fs::path& p) {
             run_git(h_, {"init", "-q", p.string()});
             // No newline ends this entry, so the row also shows that an unterminated last line is
             // still taken as an alternate.
             home_.write(fs::relative(p / ".git/objects/info/alternates", h_).string(), (h_ / "other").string());
         },
         "alternates name " + canonical_text(h_ / "other")},
        {"the git folder's objects as a link into another repository",
         [&](const fs::path& p) {
             run_git(h_, {"init", "-q", p.string()});
             // The link cannot be created while the folder `git init` made is still there.
             fs::remove_all(p / ".git/objects");
             fs::create_directory_symlink(h_ / "other/.git/objects", p / ".git/objects");
         },
         "/.git/objects is a link to " + canonical_text(h_ / "other/.git/objects")},
        {"packed-refs as a link to a file of the home folder",
         [&](const fs::path& p) {
             run_git(h_, {"init", "-q", p.string()});
             // A new repository has no packed-refs yet, so nothing needs removing first.
             fs::create_symlink(h_ / ".gitconfig", p / ".git/packed-refs");
         },
         "/.git/packed-refs is a link to " + canonical_text(h_ / ".gitconfig")},
        {"a .git file naming a path through /proc",
         [&](const fs::path& p) { gitfile(p, "/proc/self/cwd/../other/.git"); },
         "names /proc/self/cwd/../other/.git, a path through /proc"},
        {"alternates naming the home folder after a closing quote",
         [&](const fs::path& p) {
             run_git(h_, {"init", "-q", p.string()});
             // A quoted entry ends at its closing quote and one byte after it is skipped as the
             // separator. `"/nothing"x` followed by the home path is thus two entries, /nothing
             // and the home folder, though it is a single line; splitting at newlines alone would
             // miss the second.
             home_.write(fs::relative(p / ".git/objects/info/alternates", h_).string(), "\"/nothing\"x" + h_.string());
         },
         "alternates name " + canonical_text(h_)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a folder of its own (project0, project1 and so on), so what one row writes
        // cannot decide the next.
        const fs::path project = h_ / ("project" + std::to_string(n++));
        c.make(project);
        auto layout = of(project);
        ASSERT_FALSE(layout) << "accepted";
        EXPECT_NE(layout.error().find(c.named), std::string::npos) << layout.error();
    }
}

TEST_F(GitLayout, AFifoInTheLayoutEndsTheBuildAtOnce) {
    // Opening a FIFO to read blocks until something opens it to write, and nothing here does, so a
    // plain open would hang this test instead of failing it.
    for (const char* file : {".git", ".git/commondir", ".git/objects/info/alternates"}) {
        SCOPED_TRACE(file);
        const fs::path project = h_ / ("fifo" + std::to_string(std::hash<std::string>{}(file) % 1000));
        repo(project);
        // mkfifo fails on a name already taken. For ".git" this removes the whole git folder;
        // where the file does not exist, remove_all does nothing and reports no error.
        fs::remove_all(project / file);
        ASSERT_EQ(::mkfifo((project / file).c_str(), 0600), 0);
        auto layout = of(project);
        ASSERT_FALSE(layout);
        EXPECT_NE(layout.error().find("is not a regular file"), std::string::npos) << layout.error();
    }
}

TEST_F(GitLayout, LinksThatStayInsideAndTheHooksAreFollowedAsGitFollowsThem) {
    repo(h_ / "p");
    fs::create_directories(h_ / "p/kept-info");
    fs::remove_all(h_ / "p/.git/info");
    // A relative target is taken from the folder holding the link: p/.git/../kept-info is
    // p/kept-info, still inside the project.
    fs::create_directory_symlink("../kept-info", h_ / "p/.git/info");
    fs::create_symlink("refs/heads/main", h_ / "p/.git/a-link-to-a-ref");
    // The user's own hooks, kept with their other files: only an action of theirs runs them.
    fs::create_directories(h_ / "dotfiles/hooks");
    fs::remove_all(h_ / "p/.git/hooks");
    // This link leaves the project, as the refused objects link does in the test above, yet the
    // layout is expected to be accepted.
    fs::create_directory_symlink(h_ / "dotfiles/hooks", h_ / "p/.git/hooks");
    auto layout = of(h_ / "p");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_TRUE(has(layout->git_folders, h_ / "p/.git"));
}

TEST(NamedPaths, AreResolvedAsTheKernelResolvesThem) {
    testkit::TempHome home;
    // Canonical from the start, so that a symlink in the temporary folder's own path cannot make
    // the expected strings differ.
    const fs::path h = fs::canonical(home.path());
    fs::create_directories(h / "a/b");
    fs::create_directory_symlink(h / "a/b", h / "l");
    fs::create_symlink("/proc/self/cwd", h / "to-cwd");
    // A link to itself, which can never be resolved.
    fs::create_symlink("loop", h / "loop");
    struct Case {
        std::string path;
        // With `l` leading to a/b, "l/.." is a, where dropping the two names as text would give
        // the home folder. "l/../../x/y" goes from a/b up to a, up to the home folder, then down
        // to x/y. A path that enters /proc is reported as just "/proc", and one that meets the
        // loop keeps its text.
        std::string want;
        // False for x/y, which does not exist although its path is still worked out, and also for
        // the loop and for paths stopped at /proc.
        bool found;
        // Also set when only a link's target leads into /proc, as with to-cwd/x, whose own text
        // does not mention it.
        bool proc;
    } cases[] = {
        // ".." after a link is taken from where the link led.
        {(h / "l/..").string(), (h / "a").string(), true, false},
        {(h / "l/../../x/y").string(), (h / "x/y").string(), false, false},
        {(h / "a/./b/").string(), (h / "a/b").string(), true, false},
        {"/proc/self/cwd/..", "/proc", false, true},
        {(h / "to-cwd/x").string(), "/proc", false, true},
        {(h / "loop/x").string(), (h / "loop/x").string(), false, false},
    };
    for (const auto& c : cases) {
        NamedPath n = resolve_named(c.path);
        EXPECT_EQ(n.path, c.want) << c.path;
        EXPECT_EQ(n.found, c.found) << c.path;
        EXPECT_EQ(n.through_proc, c.proc) << c.path;
    }
}
