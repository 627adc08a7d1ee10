// The index reader's gitlinks as git takes them: a submodule with changes in its work tree, its
// entry in each form git gives it meaning by, seen by the app as git's own status and diff see it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "commands/git/git.hpp"
#include "commands/git/index_file.hpp"
#include "index_repo.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;
using testkit::git_in;
using testkit::Repo;

namespace {

// Sets the mode of the entry `path` of an index with SHA-1 names, as another program writing the
// index might.
void set_mode(const fs::path& index, const std::string& path, uint32_t mode) {
    std::string bytes = testkit::slurp(index);
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const uint32_t version = be(4, 4), count = be(8, 4);
    std::string name;
    for (size_t n = 0, at = 12; n < count; ++n) {
        const uint32_t flags = be(at + 60, 2);
        size_t end = at + (flags & 0x4000 ? 64 : 62);
        if (version == 4) {
            // The bytes to strip from the path before, then the rest of the path.
            size_t strip = static_cast<unsigned char>(bytes[end]) & 127;
            while (static_cast<unsigned char>(bytes[end++]) & 128)
                strip = ((strip + 1) << 7) | (static_cast<unsigned char>(bytes[end]) & 127);
            const size_t nul = bytes.find('\0', end);
            name = name.substr(0, name.size() - strip) + bytes.substr(end, nul - end);
            end = nul + 1;
        } else {
            name = bytes.substr(end, flags & 0xfff);
            end = at + ((end - at + name.size() + 8) & ~size_t{7});
        }
        if (name == path) {
            for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((mode >> (24 - 8 * i)) & 0xff);
            std::FILE* f = std::fopen(index.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            return;
        }
        at = end;
    }
    ADD_FAILURE() << path << " is not in the index";
}

std::string names(const git::GitStatus& s) {
    std::string out;
    for (const auto& f : s.staged) out += "staged " + f.path + " " + f.status + "\n";
    for (const auto& f : s.unstaged) out += "unstaged " + f.path + " " + f.status + "\n";
    for (const auto& f : s.untracked) out += "untracked " + f + "\n";
    return out;
}

}  // namespace

// A submodule at lib/sub whose work tree holds a change, its entry in the form of each row: the
// app, which reads the gitlinks from the index file itself (or from git's listing of the index,
// for a file it leaves to git), shows what git's own status and diff show of it, and the fixture
// shows that git's answer is the one the row says.
TEST(IndexFile, GitlinksAreTakenAsGitTakesThem) {
    const uint32_t high_bits = 010000160000;
    struct Case {
        const char* what;
        std::function<void(Repo&)> make;
        bool shown;  // git shows the submodule's change
    } cases[] = {
        {"as git add leaves it", [](Repo&) {}, true},
        {"skip-worktree, left by a sparse checkout that could not remove it",
         [](Repo& r) {
             r.run({"sparse-checkout", "set", "keep"});
         },
         true},
        {"skip-worktree, under a sparse checkout that expects files outside its patterns",
         [](Repo& r) {
             r.run({"sparse-checkout", "set", "keep"});
             r.run({"config", "sparse.expectFilesOutsideOfPatterns", "true"});
         },
         false},
        {"skip-worktree, without a sparse checkout",
         [](Repo& r) {
             r.run({"update-index", "--skip-worktree", "lib/sub"});
         },
         false},
        {"marked unchanged",
         [](Repo& r) {
             r.run({"update-index", "--assume-unchanged", "lib/sub"});
         },
         false},
        {"bits above the file type in its mode", [&](Repo& r) { set_mode(r.dir / ".git/index", "lib/sub", high_bits); },
         true},
        {"bits below the file type in its mode", [](Repo& r) { set_mode(r.dir / ".git/index", "lib/sub", 0160755); },
         true},
    };
    for (const bool left_to_git : {false, true}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (left_to_git ? ", in an index left to git" : ""));
            Repo r;
            r.write("keep/k.txt", "k\n");
            r.write("lib/sub/s.txt", "s\n");
            git_in(r.dir / "lib/sub", {"init", "-q"});
            git_in(r.dir / "lib/sub", {"add", "-A"});
            git_in(r.dir / "lib/sub", {"commit", "-q", "-m", "sub"});
            r.run({"add", "-A"});
            if (left_to_git) {
                // Version 4 names each path from the one before: long paths of gitlinks named again
                // and again in a few bytes each are left to git's listing. Not in the work tree, and
                // marked so.
                const std::string commit = git_in(r.dir / "lib/sub", {"rev-parse", "HEAD"}).substr(0, 40);
                const std::string prefix = "long/" + std::string(1000, 'p') + "/";
                std::string info, paths;
                for (int i = 0; i < 100; ++i) {
                    info += "160000 " + commit + "\t" + prefix + std::to_string(i) + "\n";
                    paths += prefix + std::to_string(i) + "\n";
                }
                r.run({"update-index", "--index-info"}, info);
                r.run({"update-index", "--skip-worktree", "--stdin"}, paths);
                r.run({"update-index", "--index-version", "4"});
            }
            r.run({"commit", "-q", "-m", "base"});
            r.write("lib/sub/s.txt", "changed\n");
            c.make(r);
            auto read = git::read_index_gitlinks((r.dir / ".git/index").string(), (r.dir / ".git").string(), 20);
            ASSERT_TRUE(read);
            ASSERT_EQ(!*read, left_to_git);

            auto status = git::get_git_status(r.dir.string());
            ASSERT_TRUE(status) << status.error();
            auto diff = git::get_git_diff(r.dir.string());
            ASSERT_TRUE(diff) << diff.error();
            std::string changed;
            for (const auto& f : diff->files) changed += f.path + "\n";
            const git::GitStatus by_git =
                git::parse_git_status(r.run({"--no-optional-locks", "status", "--porcelain=v2"}));
            EXPECT_EQ(names(*status), names(by_git));
            EXPECT_EQ(changed, r.run({"--no-optional-locks", "diff", "--name-only"}));
            EXPECT_EQ(names(by_git) == "unstaged lib/sub M\n", c.shown) << names(by_git);
        }
    }
}
