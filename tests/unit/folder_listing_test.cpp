// The listing of a folder's entries that the walks of the program use.
#include "support/folder_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "in_child.hpp"
#include "memory_exhaust.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
using marnel::FolderListing;

namespace {

// A folder with a file, a folder, a link to each and a dangling link.
struct Folder {
    marnel::testkit::TempHome tmp;
    fs::path dir = tmp.path() / "listed";
    Folder() {
        fs::create_directories(dir / "sub");
        std::ofstream(dir / "file.jsonl") << "x";
        fs::create_symlink("sub", dir / "to-sub");
        fs::create_symlink("file.jsonl", dir / "to-file");
        fs::create_symlink("nowhere", dir / "dangling");
    }
};

}  // namespace

// Every entry once, "." and ".." never, each path below the folder as named (a trailing
// separator included), and the entry's kind as the standard library tells it.
TEST(FolderListing, ListsEachEntryWithItsKind) {
    Folder f;
    for (const fs::path& named : {f.dir, fs::path(f.dir.string() + "/")}) {
        std::vector<std::string> got;
        std::error_code ec;
        for (FolderListing it(named, ec); it != FolderListing(); it.increment(ec)) {
            ASSERT_FALSE(ec);
            std::error_code e1, e2;
            const bool dir = it->is_directory(e1), link = it->is_symlink(e2);
            EXPECT_FALSE(e1 || e2);
            EXPECT_EQ(it->path().parent_path(), f.dir);
            EXPECT_EQ(dir, fs::is_directory(it->path())) << it->path();
            EXPECT_EQ(link, fs::is_symlink(it->path())) << it->path();
            got.push_back(it->path().filename().string() + (dir ? "/" : "") + (link ? "@" : ""));
        }
        EXPECT_FALSE(ec);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"dangling@", "file.jsonl", "sub/", "to-file@", "to-sub/@"})) << named;
    }
}

// A folder that cannot be listed is the end with the system's error, as std::filesystem has it.
TEST(FolderListing, AFolderThatCannotBeListedIsTheEndWithItsError) {
    Folder f;
    const struct {
        fs::path path;
        std::errc error;
    } cases[] = {{f.dir / "missing", std::errc::no_such_file_or_directory},
                 {f.dir / "file.jsonl", std::errc::not_a_directory},
                 {f.dir / "dangling", std::errc::no_such_file_or_directory}};
    for (const auto& c : cases) {
        std::error_code ec;
        FolderListing it(c.path, ec);
        EXPECT_EQ(ec, std::make_error_code(c.error)) << c.path;
        EXPECT_TRUE(it == FolderListing()) << c.path;
    }
}

// Memory that runs out on the way to the next entry is an exception the call answers, where
// the standard library's listing ends the process there.
TEST(FolderListing, MemoryRunningOutOnTheWayThrowsAndTheProcessGoesOn) {
    Folder f;
    int code = marnel::testkit::in_child([&] {
        std::error_code ec;
        FolderListing it(f.dir, ec);
        if (ec || it == FolderListing()) return 2;
        if (!marnel::testkit::take_all_memory()) return 2;
        try {
            for (; it != FolderListing(); it.increment(ec)) {
            }
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return 3;
    });
    EXPECT_EQ(code, 0) << "0: memory ran out and was thrown; 2: no cap; 3: it never ran out; -1: the process was ended";
}
