// The normal and weakly canonical forms of paths, made without the standard library's appends.
#include "support/path_normal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "failing_new.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;

namespace {

// Paths of every shape the parts below make: roots, repeated and trailing separators, ".",
// "..", names shorter and longer than a string's own room.
std::vector<std::string> shapes(const std::string& base) {
    const std::vector<std::string> parts = {"a", "bb", ".", "..", "", "a-name-longer-than-fifteen", "x.json", "sub"};
    std::mt19937 rng(7);
    std::vector<std::string> out = {"", "/", "//", ".", "..", "/..", "a/..", "a/../", "./", "../a/..", "//a//b//"};
    for (int i = 0; i < 3000; ++i) {
        std::string p = (rng() % 3 == 0) ? base : (rng() % 2 ? "/" : "");
        const int n = static_cast<int>(rng() % 7);
        for (int k = 0; k < n; ++k) {
            if (!p.empty() && p.back() != '/') p += '/';
            p += parts[rng() % parts.size()];
            if (rng() % 5 == 0) p += '/';
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace

// The same answers as the standard library's, path by path, for paths of every shape; for the
// weakly canonical form in a tree with a folder, a file and links, so some parts exist and some
// do not.
TEST(PathNormal, AnswersAsTheStandardLibraryDoes) {
    marnel::testkit::TempHome tmp;
    const fs::path base = tmp.path() / "t";
    fs::create_directories(base / "sub" / "a");
    std::ofstream(base / "x.json") << "{}";
    fs::create_symlink("sub", base / "bb");
    fs::create_symlink("nowhere", base / "a-name-longer-than-fifteen");
    for (const std::string& s : shapes(base.string())) {
        const fs::path p(s);
        EXPECT_EQ(marnel::lexically_normal(p).native(), p.lexically_normal().native()) << "[" << s << "]";
        std::error_code ours, theirs;
        const fs::path a = marnel::weakly_canonical(p, ours), b = fs::weakly_canonical(p, theirs);
        EXPECT_EQ(a.native(), b.native()) << "[" << s << "]";
        EXPECT_EQ(ours, theirs) << "[" << s << "]";
    }
}

// Memory that runs out on the way, at whichever allocation it does, is an exception the call
// answers, where the standard library's normal form leaves the path broken (a long name appended
// to a path that ends in a separator) and the process crashes as it goes.
TEST(PathNormal, MemoryRunningOutAtAnyStepThrowsAndTheProcessGoesOn) {
    const fs::path p = "/a/a-name-longer-than-fifteen/../another-name-longer-than-fifteen/./x";
    EXPECT_EQ(marnel::testkit::first_crash_as_memory_runs_out(40, [&] { (void)marnel::lexically_normal(p); }), -1);
    marnel::testkit::TempHome tmp;
    const fs::path q = tmp.path() / "a-name-longer-than-fifteen/../another-name-longer-than-fifteen";
    EXPECT_EQ(marnel::testkit::first_crash_as_memory_runs_out(60,
                                                              [&] {
                                                                  std::error_code ec;
                                                                  (void)marnel::weakly_canonical(q, ec);
                                                              }),
              -1);
}
