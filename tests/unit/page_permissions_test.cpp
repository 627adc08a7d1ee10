/*
 * Pins down what the page may ask of the program: which operations each window has, which paths a
 * file operation may reach, and which targets may be handed to the system's opener. perm::check
 * joins the first two and words the refusal, while path_allowed and operation_allowed are also
 * tried on their own. The path cases run against a temporary home with real links in it, since the
 * answer depends on where a link leads and not on the text alone. The other tables are plain text
 * in and a verdict out.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/manifest.hpp"
#include "app/page_permissions.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::app;
namespace fs = std::filesystem;

TEST(PagePermissions, FileOperationsReachOnlyTheirTrees) {
    testkit::TempHome home;
    const std::string h = home.path().string();
    // The folders come first because the links below are made inside .claude, which has to exist
    // by then.
    fs::create_directories(home.path() / ".claude/skills/demo");
    fs::create_directories(home.path() / "outside");
    fs::create_symlink(home.path() / "outside", home.path() / ".claude/escape");
    // The target is never created, so the link can be read as text but not followed to a file.
    // Treating it as a missing file inside the tree would let a write through.
    fs::create_symlink(home.path() / "outside/new", home.path() / ".claude/dangling");
    // The link points to itself, so following it never reaches a file. The check has to end with a
    // refusal here and not hang or throw.
    fs::create_symlink(home.path() / ".claude/loop", home.path() / ".claude/loop");
    // The verdict hangs on the operation as well as the path: .claude/settings.json may be read
    // but not removed. The .marnelx row fails if trees are compared as bare text prefixes, and the
    // rows with ".." fail if the path is not normalised first. The path is a std::string because
    // one row holds a NUL, at which a C string would end.
    struct Case {
        const char* op;
        std::string path;
        bool allowed;
    } cases[] = {
        {"watch", h + "/.marnel/session-event.json", true},
        {"watch", h + "/.marnel/status-data.json", true},
        {"watch", h + "/.claude/projects/-work-p/abc.jsonl", true},
        {"watch", h + "/.claude/teams/alpha", true},
        {"watch", h + "/.claude/teams/alpha/", true},
        {"watch", h + "/work/project/.git", false},
        {"watch", h + "/.marnel", false},  // the tree itself is not inside it
        {"watch", h + "/.marnelx/file", false},
        {"watch", h + "/.marnel/../.ssh/id_rsa", false},
        {"watch", h + "/.claude/./projects/../../.bashrc", false},
        {"watch", ".marnel/status-data.json", false},
        {"watch", "", false},
        {"watch", h + "/.claude/escape/secret", false},  // a link inside the tree leads out of it
        {"write", h + "/.claude/dangling", false},       // a write would create the file outside
        {"write", h + "/.claude/dangling/x", false},
        {"read", h + "/.claude/loop", false},
        {"read", h + "/.claude/" + std::string(1, '\0'), false},  // the system would read the tree itself
        {"read", h + "/.claude/settings.json", true},
        {"write", h + "/.marnel/config.powershell.json", true},
        {"remove", h + "/.claude/skills/demo", true},
        {"remove", h + "/.claude/settings.json", false},
        {"remove", h + "/.marnel/hooks", false},
        {"exists", h + "/.marnel/session-event.json", false},  // no path list of its own
        {"mkdir", h + "/.claude/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(perm::path_allowed(c.op, c.path, home.path()), c.allowed) << c.op << " " << c.path;
}

// The same operation is granted to one window and refused to another: pty.spawn passes for "main"
// and not for "other".
TEST(PagePermissions, OperationsOfTheList) {
    struct Case {
        const char* window;
        const char* service;
        const char* op;
        bool allowed;
    } cases[] = {
        {"main", "window", "set_theme", true}, {"main", "window", "theme", true},
        {"main", "window", "show", false},     {"main", "window", "set_position", false},
        {"main", "window", "close", false},    {"main", "window", "start_dragging", false},
        {"main", "dialog", "open", true},      {"main", "notification", "notify", true},
        {"main", "process", "restart", true},  {"main", "shell", "open", true},
        {"main", "shell", "execute", false},   {"main", "pty", "spawn", true},
        {"main", "pty", "exitstatus", true},   {"main", "pty", "spawn_shell", false},
        {"other", "pty", "spawn", false},      {"other", "dialog", "open", false},
        {"main", "fs", "watch", true},         {"main", "fs", "copy_file", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(perm::operation_allowed(c.window, c.service, c.op), c.allowed) << c.service << "." << c.op;
    // The size of the whole list is fixed, so a grant added or dropped fails here even when no row
    // above names it. Change the number together with the list.
    EXPECT_EQ(perm::grants().size(), 139u);
}

TEST(PagePermissions, CheckNamesTheRefusal) {
    testkit::TempHome home;
    auto s = perm::check("main", "window", "show", std::nullopt, home.path());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "window.show not allowed");
    // fs.watch is granted to "main", as the last call shows, so this refusal can only come from
    // the path, and the error names the path instead of the operation.
    auto p = perm::check("main", "fs", "watch", std::string("/etc/passwd"), home.path());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "forbidden path: /etc/passwd");
    EXPECT_TRUE(perm::check("main", "fs", "watch", (home.path() / ".marnel/x").string(), home.path()));
}

TEST(Opener, AcceptsWebMailAndPhoneTargetsOnly) {
    struct Case {
        const char* target;
        bool ok;
    } cases[] = {
        {"https://example.com", true},
        {"http://localhost:3000/x", true},
        {"mailto:someone@example.com", true},
        {"tel:+12345", false},  // "+" is not a word character
        {"tel:12345", true},
        {"https://ü.example", true},
        {"https://a", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"/home/user/file.txt", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {"https://a\nb", false},
        {"ftp://example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest::opener_accepts(c.target), c.ok) << c.target;
}
