// Which of the program's own files may be trusted: a file or folder that no other user could have
// put there or changed, judged through every folder above it and through links, for root and
// for an ordinary user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "in_child.hpp"
#include "platform/own_files.hpp"
#include "pty_kit.hpp"

using namespace marnel;
using pty_test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 4242;  // a user who is neither root nor nobody

void folder(const fs::path& p, mode_t mode, uid_t owner = 0) {
    fs::create_directories(p);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
    ASSERT_EQ(::chown(p.c_str(), owner, owner), 0) << p;
}

void file(const fs::path& p, mode_t mode, uid_t owner = 0) {
    std::ofstream(p) << "x";
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
    ASSERT_EQ(::chown(p.c_str(), owner, owner), 0) << p;
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // builds the tree under the case's folder
    const char* checked;                        // the path checked, under the case's folder
    const char* resolved;                       // what it answers when trusted ("" when refused)
    const char* failing;                        // the path the refusal names ("" when trusted)
    const char* why;                            // the end of the refusal
};

// The trees, each under a root-owned folder of its own that nobody else may write.
const Case kCases[] = {
    {"a folder of root's", [](const fs::path& d) { folder(d / "app", 0755); }, "app", "app", "", ""},
    {"a file in it", [](const fs::path& d) { folder(d / "app", 0755), file(d / "app/keeper", 0755); }, "app/keeper",
     "app/keeper", "", ""},
    {"a folder writable by others", [](const fs::path& d) { folder(d / "app", 0777); }, "app", "", "app",
     " is writable by others"},
    {"a folder writable by its group", [](const fs::path& d) { folder(d / "app", 0775); }, "app", "", "app",
     " is writable by others"},
    {"a sticky folder others may write, itself", [](const fs::path& d) { folder(d / "app", 01777); }, "app", "", "app",
     " is writable by others"},
    {"a file writable by others", [](const fs::path& d) { folder(d / "app", 0755), file(d / "app/keeper", 0757); },
     "app/keeper", "", "app/keeper", " is writable by others"},
    {"a parent writable by others", [](const fs::path& d) { folder(d / "up", 0777), folder(d / "up/app", 0755); },
     "up/app", "", "up", " is writable by others"},
    {"a grandparent writable by others",
     [](const fs::path& d) { folder(d / "up", 0757), folder(d / "up/mid", 0755), folder(d / "up/mid/app", 0755); },
     "up/mid/app", "", "up", " is writable by others"},
    {"a sticky parent, as /tmp is", [](const fs::path& d) { folder(d / "up", 01777), folder(d / "up/app", 0755); },
     "up/app", "up/app", "", ""},
    {"a folder owned by another user", [](const fs::path& d) { folder(d / "app", 0755, kOther); }, "app", "", "app",
     " is owned by another user (uid 4242)"},
    {"a parent owned by another user",
     [](const fs::path& d) { folder(d / "up", 0755, kOther), folder(d / "up/app", 0755); }, "up/app", "", "up",
     " is owned by another user (uid 4242)"},
    {"a link to a trusted folder",
     [](const fs::path& d) { folder(d / "real", 0755), fs::create_directory_symlink(d / "real", d / "app"); }, "app",
     "real", "", ""},
    {"a link into a folder others may write",
     [](const fs::path& d) {
         folder(d / "open", 0777), folder(d / "open/real", 0755);
         fs::create_directory_symlink(d / "open/real", d / "app");
     },
     "app", "", "open", " is writable by others"},
    // The answer is where the link led when it was checked, which is what the caller uses: the
    // link itself may be swapped later, the folder it led to may not.
    {"a link in a folder others may write, to a trusted folder",
     [](const fs::path& d) {
         folder(d / "real", 0755), folder(d / "open", 0777);
         fs::create_directory_symlink(d / "real", d / "open/app");
     },
     "open/app", "real", "", ""},
    {"nothing there", [](const fs::path&) {}, "app", "", "app",
     " cannot be checked: No such file or directory (os error 2)"},
};

// The case's answer as one text, for messages and for a child's comparison.
std::string answer_of(const fs::path& base, const Case& c) {
    auto r = platform::trusted_path(base / c.checked);
    return r ? "trusted " + r->string() : "refused " + r.error();
}

std::string wanted(const fs::path& base, const Case& c) {
    if (*c.failing == '\0') return "trusted " + (base / c.resolved).string();
    return "refused " + (base / c.failing).string() + c.why;
}

}  // namespace

TEST(OwnFiles, TrustedOnlyWhenNoOtherUserCouldHaveChangedThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "the trees need files of other users";
    TempDir tmp;
    for (const auto& c : kCases) {
        const fs::path base = tmp.path / c.name;
        folder(base, 0755);
        c.make(base);
        EXPECT_EQ(answer_of(base, c), wanted(base, c)) << c.name;
    }
}

// Whose files an ordinary user trusts: root's and its own, no other user's; root trusts no
// ordinary user's.
TEST(OwnFiles, AnOrdinaryUserTrustsRootAndItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "the trees need files of other users";
    struct Who {
        const char* name;
        uid_t owner;
        bool trusted_by_root, trusted_by_nobody;
    };
    const Who whose[] = {
        {"root's", 0, true, true}, {"nobody's", kNobody, false, true}, {"another's", kOther, false, false}};
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path.c_str(), 0755), 0);
    for (const auto& w : whose) {
        const fs::path app = tmp.path / w.name;
        folder(app, 0755, w.owner);
        EXPECT_EQ(bool(platform::trusted_path(app)), w.trusted_by_root) << w.name << " for root";
        const int code = testkit::in_child([&] {
            if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) return 2;
            return bool(platform::trusted_path(app)) ? 1 : 0;
        });
        EXPECT_EQ(code, w.trusted_by_nobody ? 1 : 0) << w.name << " for nobody";
    }
}
