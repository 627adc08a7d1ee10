// The index reader over index files git itself writes, each compared with what
// `git ls-files --stage` lists of the same file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "commands/git/git.hpp"
#include "commands/git/index_file.hpp"
#include "index_repo.hpp"
#include "platform/process.hpp"
#include "resource_use.hpp"
#include "test_home.hpp"

using namespace marnel;
namespace fs = std::filesystem;
using testkit::listed;
using testkit::Repo;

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
        {"split index: unmerged stages laid over a shared entry, one path resolved again",
         {},
         [](Repo& r) {
             r.write("dir/x.txt", "x\n");
             r.run({"add", "dir/x.txt"});
             r.run({"update-index", "--split-index"});
             const std::string one = r.blob("1\n"), two = r.blob("2\n");
             r.run({"update-index", "--index-info"},
                   "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + one + " 1\ta.txt\n100644 " + two +
                       " 2\ta.txt\n0 0000000000000000000000000000000000000000\tdir/x.txt\n100644 " + one +
                       " 2\tdir/x.txt\n100644 " + two + " 3\tdir/x.txt\n100644 " + one + " 1\tdir/new.txt\n");
             r.run({"update-index", "--add", "--cacheinfo", "100644," + two + ",dir/x.txt"});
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
        // Reading only the gitlinks, a split index included, finds the same ones, once per path.
        std::vector<git::IndexEntry> links;
        for (const auto& e : *read)
            if (e.mode == git::kGitlinkMode && (links.empty() || links.back().path != e.path)) links.push_back(e);
        auto only = git::read_index_gitlinks((r.dir / ".git/index").string(), (r.dir / ".git").string(), r.hash);
        ASSERT_TRUE(only && *only) << c.what;
        EXPECT_EQ(listed(**only), listed(links)) << c.what;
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
    ASSERT_TRUE(links && *links);
    std::string paths;
    for (const auto& e : **links) paths += e.path + ":" + std::to_string(e.stage) + "," + e.object + " ";
    EXPECT_EQ(paths, "dir/inner:0," + head + " sub:2," + head + " ");
}

TEST(IndexFile, AFileNotReadHereIsNoAnswer) {
    // git's own check of the file is its checksum; a cut file, a file of another hash size or a
    // version this reader does not know is left to git.
    Repo r;
    r.usual();
    const fs::path index = r.dir / ".git/index";
    const std::string whole = testkit::slurp(index);
    auto sha256 = git::read_index(index.string(), (r.dir / ".git").string(), 32);
    EXPECT_TRUE(sha256 && !*sha256) << "read with SHA-256 names";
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

namespace {

void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// One entry as version 2 and 3 write it: its stat data (only the mode read here), its object
// name, its flags and its NUL-padded path.
std::string entry_v2(const std::string& path, uint32_t mode = 0100644) {
    std::string e(40, '\0');
    for (int i = 0; i < 4; ++i) e[24 + i] = static_cast<char>((mode >> (24 - 8 * i)) & 0xff);
    e += std::string(20, '\x11');
    const uint16_t flags = static_cast<uint16_t>(std::min<size_t>(path.size(), 0xfff));
    e += static_cast<char>(flags >> 8);
    e += static_cast<char>(flags & 0xff);
    e += path;
    e.append(8 - (e.size() % 8), '\0');
    return e;
}

// One entry as version 4 writes it: the bytes stripped from the path before it, then the rest.
std::string entry_v4(size_t strip, const std::string& suffix, size_t full, uint32_t mode) {
    std::string e(40, '\0');
    for (int i = 0; i < 4; ++i) e[24 + i] = static_cast<char>((mode >> (24 - 8 * i)) & 0xff);
    e += std::string(20, '\x22');
    const uint16_t flags = static_cast<uint16_t>(std::min<size_t>(full, 0xfff));
    e += static_cast<char>(flags >> 8);
    e += static_cast<char>(flags & 0xff);
    std::string varint(1, static_cast<char>(strip & 127));
    for (size_t v = strip >> 7; v; v >>= 7) varint.insert(varint.begin(), static_cast<char>(128 | ((--v) & 127)));
    return e + varint + suffix + '\0';
}

std::string index_file(uint32_t version, const std::vector<std::string>& entries, const std::string& extensions = "") {
    std::string s = "DIRC";
    put32(s, version);
    put32(s, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) s += e;
    return s + extensions + std::string(20, '\0');  // the checksum is git's to check
}

// A split index's link: the shared index's name, then the bitmaps of the shared entries it
// deletes and replaces.
std::string link(const std::string& shared, const std::string& deleted, const std::string& replaced) {
    std::string body = shared + deleted + replaced;
    std::string s = "link";
    put32(s, static_cast<uint32_t>(body.size()));
    return s + body;
}

// An EWAH bitmap of one run word: `run` words of 64 bits, all set.
std::string ewah_run_of_ones(uint32_t run) {
    std::string s;
    put32(s, run * 64);  // bits
    put32(s, 1);         // words
    const uint64_t marker = (uint64_t{run} << 1) | 1;
    put32(s, static_cast<uint32_t>(marker >> 32));
    put32(s, static_cast<uint32_t>(marker));
    put32(s, 0);  // the last run word's place
    return s;
}

std::string ewah_empty() {
    std::string s;
    put32(s, 0);
    put32(s, 0);
    put32(s, 0);
    return s;
}

// Opens the FIFO at `path` for writing as soon as a reader opens it, and holds it until `done`,
// so a reader that waits for a writer is let through (and answers what it read) instead of
// hanging the test.
class StandbyWriter {
public:
    explicit StandbyWriter(std::string path)
        : path_(std::move(path)), thread_([this] {
              int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
              while (!done_) std::this_thread::yield();
              if (fd >= 0) ::close(fd);
          }) {}
    ~StandbyWriter() { done(); }
    void done() {
        if (!thread_.joinable()) return;
        done_ = true;
        // Lets a writer still waiting for a reader through.
        int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0) ::close(fd);
    }

private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

// A FIFO in the index's place, or its shared index's, is never waited for: git itself would sit
// in open() for as long as it may run, and so would a status that waits for either.
TEST(IndexFile, NoRegularFileIsReadOrWaitedFor) {
    struct Case {
        const char* what;
        bool split;
        bool folder;
    } cases[] = {
        {"the index a FIFO", false, false},
        {"the shared index a FIFO", true, false},
        {"the index a folder", false, true},
    };
    for (const auto& c : cases) {
        Repo r;
        r.usual();
        fs::path at = r.dir / ".git/index";
        if (c.split) {
            r.run({"update-index", "--split-index"});
            for (const auto& e : fs::directory_iterator(r.dir / ".git"))
                if (e.path().filename().string().starts_with("sharedindex.")) at = e.path();
        }
        fs::remove(at);
        if (c.folder) {
            fs::create_directory(at);
        } else {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << c.what;
        }
        std::optional<StandbyWriter> writer;
        if (!c.folder) writer.emplace(at.string());
        auto read = git::read_index_gitlinks((r.dir / ".git/index").string(), (r.dir / ".git").string(), 20);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), at.string() + " is not a regular file") << c.what;
    }
}

TEST(IndexFile, StatusOfARepositoryWhoseIndexIsAFifoAnswersAtOnce) {
    Repo r;
    r.usual();
    const fs::path index = r.dir / ".git/index";
    fs::remove(index);
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
    StandbyWriter writer(index.string());
    auto st = git::get_git_status(r.dir.string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "git status failed: " + index.string() + " is not a regular file");
}

// The bitmaps of a split index's link are walked, never laid out: a run word that says 2^23 bits
// of a 92-byte file costs the reader nothing, with or without the shared index it names.
TEST(IndexFile, ARunInsideALinkCostsNoMoreThanItsBytes) {
    const std::string shared_name(20, '\x33');
    struct Case {
        const char* what;
        std::string link;
        bool shared;
    } cases[] = {
        {"no shared index, deletions", link(std::string(20, '\0'), ewah_run_of_ones(1 << 17), ewah_empty()), false},
        {"deletions past the shared index", link(shared_name, ewah_run_of_ones(1 << 17), ewah_empty()), true},
        {"replacements past the shared index", link(shared_name, ewah_empty(), ewah_run_of_ones(1 << 17)), true},
    };
    for (const auto& c : cases) {
        Repo r;
        r.home.write("repo/.git/index", index_file(2, {}, c.link));
        r.home.write("repo/.git/sharedindex." + std::string(40, '3'), index_file(2, {entry_v2("a"), entry_v2("b")}));
        fixtures::ResourceUse use;
        auto read = git::read_index_gitlinks((r.dir / ".git/index").string(), (r.dir / ".git").string(), 20);
        EXPECT_LT(use.peak_rise(), 8u << 20) << c.what;
        ASSERT_TRUE(read) << c.what;
        // Without a shared index nothing is laid over; a bit past the shared entries is damage.
        EXPECT_EQ(!*read, c.shared) << c.what;
    }
}

// Version 4 names each path from the one before: a long path named again in a few bytes for each
// entry is left to git instead of being held once per entry.
TEST(IndexFile, APathNamedAgainAndAgainIsHeldWithinAMultipleOfTheFile) {
    const std::string path(64 << 10, 'p');
    for (const uint32_t mode : {0100644u, git::kGitlinkMode}) {
        std::vector<std::string> entries = {entry_v4(0, path, path.size(), mode)};
        for (int i = 0; i < 2000; ++i) entries.push_back(entry_v4(0, "", path.size(), mode));
        Repo r;
        const std::string file = index_file(4, entries);
        r.home.write("repo/.git/index", file);
        fixtures::ResourceUse use;
        auto all = git::read_index((r.dir / ".git/index").string(), (r.dir / ".git").string(), 20);
        auto links = git::read_index_gitlinks((r.dir / ".git/index").string(), (r.dir / ".git").string(), 20);
        EXPECT_LT(use.peak_rise(), 16u << 20) << mode;
        ASSERT_TRUE(all && links) << mode;
        EXPECT_FALSE(*all) << mode;
        EXPECT_EQ(!*links, mode == git::kGitlinkMode) << mode;
    }
}

// The index is read from a copy: another process cutting it short and writing it again in place
// while it is read never stops the program (a mapped file would, with SIGBUS), and each reading
// answers the whole index or leaves it to git.
TEST(IndexFile, AFileRewrittenInPlaceWhileReadIsNoCrash) {
    Repo r;
    std::string info;
    const std::string blob = r.blob("x\n");
    for (int i = 0; i < 20000; ++i)
        info += "100644 " + blob + "\tdir" + std::to_string(i % 50) + "/f" + std::to_string(i) + "\n";
    r.run({"update-index", "--index-info"}, info);
    const fs::path index = r.dir / ".git/index";
    const std::string whole = testkit::slurp(index);
    const auto expected = r.read();
    ASSERT_TRUE(expected && expected->size() == 20000);
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    // Each round cuts the file, writes it again and reads it back, so a reader finds it whole at
    // times and cut at others.
    auto rewrite = [&] {
        std::string back(whole.size(), '\0');
        int fd = ::open(index.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        bool done = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, whole.data(), whole.size(), 0) > 0 &&
                    ::pread(fd, back.data(), back.size(), 0) > 0;
        ::close(fd);
        return done;
    };
    std::thread racer([&] {
        while (!stop && rewrite()) ++rewrites;
    });
    while (rewrites == 0) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        auto read = git::read_index(index.string(), (r.dir / ".git").string(), 20);
        ASSERT_TRUE(read);
        if (*read) {
            EXPECT_EQ(listed(**read), listed(*expected));
        }
    }
    stop = true;
    racer.join();
    // A status during the same racing answers too, its git's own complaint or the status.
    stop = false;
    std::thread again([&] {
        while (!stop && rewrite()) {
        }
    });
    for (int i = 0; i < 5; ++i) {
        auto st = git::get_git_status(r.dir.string());
        if (!st) {
            EXPECT_NE(st.error(), "") << i;
        }
    }
    stop = true;
    again.join();
}
