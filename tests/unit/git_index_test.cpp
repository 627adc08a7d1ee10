// The index reader over index files git itself writes, each compared with what
// `git ls-files --stage` lists of the same file.
#include <gtest/gtest.h>

#include <cstdio>

#include "commands/git/index_file.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;

namespace {

std::string git(const fs::path& dir, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"});
    std::string cmd;
    for (const auto& a : args) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " " + q + "'";
    }
    if (!input.empty()) {
        fs::path in = dir / ".git" / "input";
        std::FILE* f = std::fopen(in.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
        cmd += " <'" + in.string() + "'";
    }
    auto r = platform::run("sh", {"-c", "git" + cmd});
    EXPECT_TRUE(r && r->exit_code == 0) << cmd << ": " << (r ? r->err : r.error());
    return r ? r->out : std::string();
}

std::string listed(const std::vector<git::IndexEntry>& entries) {
    std::string s;
    char mode[16];
    for (const auto& e : entries) {
        std::snprintf(mode, sizeof mode, "%06o", e.mode);
        s += std::string(mode) + " " + e.object + " " + std::to_string(e.stage) + "\t" + e.path + '\0';
    }
    return s;
}

struct Repo {
    testkit::TempHome home;
    fs::path dir;
    size_t hash = 20;

    explicit Repo(const std::vector<std::string>& init = {}) : dir(home.path() / "repo") {
        std::vector<std::string> args = {"init", "-q", "-b", "main"};
        args.insert(args.end(), init.begin(), init.end());
        args.push_back(dir.string());
        git(home.path(), args);
        for (const auto& a : init)
            if (a == "--object-format=sha256") hash = 32;
    }
    void write(const std::string& rel, const std::string& text) const { home.write("repo/" + rel, text); }
    std::string run(std::vector<std::string> args, const std::string& input = "") const {
        return git(dir, std::move(args), input);
    }
    std::string blob(const std::string& text) const {
        std::string id = run({"hash-object", "-w", "--stdin"}, text);
        return id.substr(0, id.size() - 1);
    }
    // A tree of ordinary files, an executable, a link and a gitlink, committed.
    void usual() const {
        write("a.txt", "a\n");
        write("dir/b.txt", "b\n");
        write("dir/deeper/c.sh", "#!/bin/sh\n");
        fs::permissions(dir / "dir/deeper/c.sh", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_symlink("a.txt", dir / "link");
        run({"add", "-A"});
        run({"commit", "-q", "-m", "base"});
        std::string head = run({"rev-parse", "HEAD"});
        run({"update-index", "--add", "--cacheinfo", "160000," + head.substr(0, head.size() - 1) + ",sub"});
    }
    std::optional<std::vector<git::IndexEntry>> read() const {
        return git::read_index((dir / ".git/index").string(), (dir / ".git").string(), hash);
    }
    std::string expected(bool sparse = false) const {
        std::vector<std::string> args = {"ls-files", "-z", "--stage"};
        if (sparse) args.push_back("--sparse");
        return run(args);
    }
};

}  // namespace

TEST(IndexFile, ReadsEachFormGitWrites) {
    struct Case {
        const char* what;
        std::vector<std::string> init;
        std::function<void(Repo&)> make;
        bool sparse = false;
    } cases[] = {
        {"version 2",
         {},
         [](Repo& r) {
             r.run({"update-index", "--index-version", "2"});
         }},
        {"version 3: intent to add, skip-worktree",
         {},
         [](Repo& r) {
             r.write("new.txt", "n\n");
             r.run({"add", "-N", "new.txt"});
             r.run({"update-index", "--skip-worktree", "dir/b.txt"});
         }},
        {"version 4: paths told from the one before",
         {},
         [](Repo& r) {
             r.write("dir/deeper/d.txt", "d\n");
             r.write("dis.txt", "x\n");
             r.run({"add", "-A"});
             r.run({"update-index", "--index-version", "4"});
         }},
        {"a path longer than its length field holds",
         {},
         [](Repo& r) {
             std::string path;
             for (int i = 0; i < 24; ++i) path += std::string(190, static_cast<char>('a' + i)) + "/";
             path += "end.txt";
             r.run({"update-index", "--add", "--cacheinfo", "100644," + r.blob("long\n") + "," + path});
             r.run({"update-index", "--index-version", "4"});
             r.run({"update-index", "--add", "--cacheinfo", "100644," + r.blob("long\n") + "," + path + "2"});
         }},
        {"split index: entries replaced, removed and added over the shared index",
         {},
         [](Repo& r) {
             r.run({"update-index", "--split-index"});
             r.write("a.txt", "changed\n");
             r.write("dir/new.txt", "new\n");
             r.write("zz.txt", "last\n");
             r.run({"add", "a.txt", "dir/new.txt", "zz.txt"});
             r.run({"rm", "-q", "--cached", "dir/b.txt"});
         }},
        {"split index of version 4",
         {},
         [](Repo& r) {
             r.run({"update-index", "--index-version", "4"});
             r.run({"update-index", "--split-index"});
             r.write("dir/deeper/c.sh", "#!/bin/sh\necho\n");
             r.write("dir/m.txt", "m\n");
             r.run({"add", "-A"});
         }},
        {"SHA-256 object names",
         {"--object-format=sha256"},
         [](Repo& r) {
             r.run({"add", "-A"});
         }},
        {"an unmerged gitlink",
         {},
         [](Repo& r) {
             std::string head = r.run({"rev-parse", "HEAD"});
             head.pop_back();
             std::string blob = r.blob("x\n");
             r.run({"update-index", "--index-info"}, "0 0000000000000000000000000000000000000000\tsub\n"
                                                     "160000 " +
                                                         head + " 1\tsub\n160000 " + head + " 2\tsub\n100644 " + blob +
                                                         " 3\tsub\n");
         }},
        {"sparse index: folders outside the cone as entries",
         {},
         [](Repo& r) {
             r.run({"sparse-checkout", "init", "--cone", "--sparse-index"});
             r.run({"sparse-checkout", "set", "elsewhere"});
         },
         true},
    };
    for (auto& c : cases) {
        Repo r(c.init);
        r.usual();
        c.make(r);
        auto read = r.read();
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(listed(*read), r.expected(c.sparse)) << c.what;
    }
}

TEST(IndexFile, GitlinksComeOnceEachAndAlone) {
    Repo r;
    r.usual();
    std::string head = r.run({"rev-parse", "HEAD"});
    head.pop_back();
    r.run({"update-index", "--add", "--cacheinfo", "160000," + head + ",dir/inner"});
    r.run({"update-index", "--index-info"},
          "0 0000000000000000000000000000000000000000\tsub\n160000 " + head + " 2\tsub\n160000 " + head + " 3\tsub\n");
    auto links = git::read_index_gitlinks((r.dir / ".git/index").string(), (r.dir / ".git").string(), 20);
    ASSERT_TRUE(links);
    std::string paths;
    for (const auto& e : *links) paths += e.path + ":" + std::to_string(e.stage) + "," + e.object + " ";
    EXPECT_EQ(paths, "dir/inner:0," + head + " sub:2," + head + " ");
}

TEST(IndexFile, AFileNotReadHereIsNoAnswer) {
    // git's own check of the file is its checksum; a cut file, a file of another hash size or a
    // version this reader does not know is left to git.
    Repo r;
    r.usual();
    const fs::path index = r.dir / ".git/index";
    const std::string whole = testkit::slurp(index);
    EXPECT_FALSE(git::read_index(index.string(), (r.dir / ".git").string(), 32)) << "read with SHA-256 names";
    for (size_t cut : {whole.size() / 2, size_t{13}}) {
        r.home.write("repo/.git/index", whole.substr(0, cut));
        EXPECT_FALSE(r.read()) << "cut at " << cut;
    }
    std::string v5 = whole;
    v5[7] = 5;
    r.home.write("repo/.git/index", v5);
    EXPECT_FALSE(r.read());
    fs::remove(index);
    EXPECT_FALSE(r.read());
}
