// Where a request path leads in the remote interface folder: files, folder redirects and every
// way out of the folder refused; and when the source tree's folder may be served at all.
#include "remote/static_path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "remote/ui_folder.hpp"

using namespace marnel::remote;
namespace fs = std::filesystem;

namespace {

// Each test gets a folder of its own: root is what resolve_static may serve, and its parent base
// holds x/secret and passwd, real files that a path climbing out of root would reach.
class StaticPath : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/marnel-static-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // The expected file is compared path for path with root / what, and links in the answer
        // are followed, so any link in the temporary path itself has to be resolved here first.
        base = fs::canonical(tmpl);
        root = base / "dist-remote";
        fs::create_directories(root / "assets" / "sub dir");
        fs::create_directories(root / "etc");
        fs::create_directories(root / "empty");
        fs::create_directories(base / "x");
        // The targets outside root exist, so a refusal can't come merely from a missing file. The
        // name %2e%2e is literal: it is reached only if "%25" is decoded to "%" and the result
        // isn't decoded again.
        for (auto p : {root / "remote.html", root / "assets" / "app.js", root / "assets" / "index.html",
                       root / "assets" / "sub dir" / "a b.css", root / "etc" / "passwd", root / "%2e%2e",
                       base / "x" / "secret", base / "passwd"})
            std::ofstream(p) << "x";
        // Two links lead out of root and must be refused; the third stays inside and resolves to
        // the file it points to.
        fs::create_symlink(base / "x" / "secret", root / "out-link");
        fs::create_symlink(base / "x", root / "out-dir");
        fs::create_symlink(root / "assets" / "app.js", root / "in-link.js");
    }
    void TearDown() override {
        // With an error code, a failed cleanup doesn't throw out of the teardown.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path base, root;
};

TEST_F(StaticPath, ResolvesInsideTheFolderOnly) {
    using K = StaticTarget::Kind;
    struct Case {
        const char* target;
        K kind;
        std::string what;  // File: path below root; Redirect: location
    };
    // For example "/%2e%2e/x/secret" decodes to "/../x/secret", which names the existing
    // base/x/secret and must still give NotFound. "//etc" must redirect to "/etc/" with one slash,
    // because a browser reads a location beginning with "//" as a host name.
    const Case cases[] = {
        {"/remote.html", K::File, "remote.html"},
        {"/remote.html?token=abc", K::File, "remote.html"},
        {"/assets/app.js", K::File, "assets/app.js"},
        {"/assets/./app.js", K::File, "assets/app.js"},
        {"/assets%2fapp.js", K::File, "assets/app.js"},
        {"/assets/sub%20dir/a%20b.css", K::File, "assets/sub dir/a b.css"},
        {"/assets/", K::File, "assets/index.html"},
        {"/in-link.js", K::File, "assets/app.js"},
        {"/%252e%252e", K::File, "%2e%2e"},  // decoded once: a file of that name
        {"/assets", K::Redirect, "/assets/"},
        {"/assets/sub%20dir", K::Redirect, "/assets/sub%20dir/"},
        {"//assets", K::Redirect, "/assets/"},
        {"//etc", K::Redirect, "/etc/"},
        {"//etc/passwd", K::File, "etc/passwd"},
        {"/%2e%2e/x/secret", K::NotFound, ""},
        {"/..%2fx/secret", K::NotFound, ""},
        {"/../x/secret", K::NotFound, ""},
        {"/assets/../../passwd", K::NotFound, ""},
        {"/%2e%2e%2fpasswd", K::NotFound, ""},
        {"/%00", K::NotFound, ""},
        {"/remote.html%00.js", K::NotFound, ""},
        {"/assets%5capp.js", K::NotFound, ""},
        {"/C:/x", K::NotFound, ""},
        {"/out-link", K::NotFound, ""},
        {"/out-dir/secret", K::NotFound, ""},
        {"/out-dir", K::NotFound, ""},
        {"/remote.html/", K::NotFound, ""},
        {"/empty/", K::NotFound, ""},
        {"/missing.js", K::NotFound, ""},
        {"/%zz", K::NotFound, ""},
        {"/%4", K::NotFound, ""},
        {"remote.html", K::NotFound, ""},
    };
    for (const auto& c : cases) {
        StaticTarget t = resolve_static(root, c.target);
        EXPECT_EQ(t.kind, c.kind) << c.target;
        // After a wrong kind, which is already reported, comparing the file or location would only
        // add noise.
        if (t.kind != c.kind) continue;
        if (c.kind == K::File) {
            EXPECT_EQ(t.file, root / c.what) << c.target;
        }
        if (c.kind == K::Redirect) {
            EXPECT_EQ(t.location, c.what) << c.target;
        }
    }
}

// The source tree's folder is served only to a program inside that tree's build folder: a copy
// installed elsewhere would serve whatever now lies at the build machine's path.
TEST(DevelopmentFolder, OnlyForAProgramInsideTheBuildFolder) {
    struct Case {
        const char* program;
        bool taken;
    };
    // No such paths need to exist. The ".." cases show that the path is normalised before it is
    // compared, and the folder itself doesn't count as a program inside it.
    const Case cases[] = {
        {"/src/tree/build/marnel", true},
        {"/src/tree/build/tools/marnel-invoke", true},
        {"/src/tree/build/../build/marnel", true},
        {"/src/tree/build2/marnel", false},  // a sibling sharing the name's start
        {"/src/tree/buil", false},
        {"/src/tree/build", false},
        {"/src/tree/marnel", false},
        {"/usr/bin/marnel", false},
        {"/src/tree/build/../other/marnel", false},
        {"build/marnel", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(runs_from_build_tree(c.program, "/src/tree/build"), c.taken) << c.program;
    // An empty or relative build folder refuses even a program that would otherwise be accepted.
    EXPECT_FALSE(runs_from_build_tree("/src/tree/build/marnel", ""));
    EXPECT_FALSE(runs_from_build_tree("/src/tree/build/marnel", "build"));
}

}  // namespace
