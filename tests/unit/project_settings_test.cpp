/*
 * Checks the project's .claude/settings.local.json through its whole life: strict parsing, the
 * move of a top-level additionalDirectories list into permissions, and the edits made by
 * add_directory and remove_directory. Most tests write exact bytes into a temporary home, run one
 * operation and compare the file byte for byte, because the user's other keys must survive an edit
 * and a refused file must stay as it was. The later tests put symbolic links in the way, at rest
 * and while edits run, to hold the rule that nothing outside the project folder is written.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/settings/directories.hpp"
#include "commands/settings/project_settings.hpp"
#include "link_racer.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
namespace ps = marnel::settings::project;
using marnel::testkit::slurp;
using marnel::testkit::TempHome;

namespace {

// The path is built from the project folder without resolving links, so it names the link itself
// in the tests that put one here.
std::string local(const TempHome& h) { return (h.path() / "proj" / ".claude" / "settings.local.json").string(); }
std::string project(const TempHome& h) { return (h.path() / "proj").string(); }

// Each text parses as a JSON tree first, even with a key given twice; the refusals come from
// parse_local_settings, which applies the stricter rules about types and duplicates.
TEST(LocalSettingsRead, StrictReadingOfTheProjectFile) {
    struct Case {
        const char* text;
        const char* error;  // part of the parse error; nullptr: reads
        // Order and repeats count: "/a", "/a", "b" must come back as three entries, not two.
        std::vector<std::string> dirs;
    } cases[] = {
        {R"({"permissions": {"additionalDirectories": ["/a", "/a", "b"], "allow": ["Read"]}})",
         nullptr,
         {"/a", "/a", "b"}},
        {R"({"permissions": [["/a"], ["Read"]]})", nullptr, {"/a"}},
        {R"({"Permissions": {"additionalDirectories": 5}})", nullptr, {}},  // another key: kept, not read
        {R"({"permissions": null})", "invalid type: null", {}},
        {R"({"permissions": {"allow": null}})", "invalid type: null, expected a sequence", {}},
        {R"({"permissions": {"deny": ["Bash", 1]}})", "invalid type: integer `1`", {}},
        {R"({"permissions": {}, "permissions": {}})", "duplicate field `permissions` at line 1 column ", {}},
        {R"({"permissions": {"allow": [], "allow": []}})", "duplicate field `allow`", {}},
        {R"([{"additionalDirectories": ["/a"]}])", "expected struct LocalSettings", {}},
        {R"({"permissions": [[], [], [], []]})", "trailing characters", {}},
    };
    // permissions may also be an array of lists, read by position with the directories first, but
    // a fourth list is refused as trailing characters. The file as a whole has no such form: a
    // top-level array is refused.
    for (const auto& c : cases) {
        auto root = marnel::json::parse_node(c.text);
        ASSERT_TRUE(root) << c.text;
        auto s = ps::parse_local_settings(*root, {c.text, true});
        if (c.error) {
            ASSERT_FALSE(s) << c.text;
            // Only a part of the message is compared, so a case need not spell out the column.
            EXPECT_NE(s.error().find(c.error), std::string::npos) << c.text << " -> " << s.error();
        } else {
            ASSERT_TRUE(s) << c.text << " -> " << s.error();
            EXPECT_EQ(s->additional_directories, c.dirs) << c.text;
        }
    }
}

TEST(LocalSettingsMigration, MovesTheOlderLayoutOnlyFromAFileThatReadCleanly) {
    struct Case {
        const char* name;
        const char* before;
        std::vector<std::string> dirs;  // what the read answers
        // When the current list has entries it wins and the older key stays in the file unused:
        // the case with both layouts answers "/new" and leaves "/old" where it is.
        const char* after;              // nullptr: the file keeps its bytes
    } cases[] = {
        {"older layout only",
         R"({"additionalDirectories": ["/a", "rel"], "n": 1.50})",
         {"/a", "rel"},
         "{\n  \"permissions\": {\n    \"additionalDirectories\": [\n      \"/a\",\n      \"rel\"\n    ]\n  },\n  \"n\": 1.50\n}"},
        {"both layouts",
         R"({"additionalDirectories": ["/old"], "permissions": {"additionalDirectories": ["/new"]}})",
         {"/new"},
         nullptr},
        {"an empty older list", R"({"additionalDirectories": [], "permissions": {}})", {}, nullptr},
        {"an older list of the wrong kind", R"({"additionalDirectories": "/a"})", {}, nullptr},
        // The current layout does not read: the listing shows the older list, nothing is written.
        {"a file that does not read",
         R"({"permissions": null, "hooks": {}, "additionalDirectories": ["/a"]})",
         {"/a"},
         nullptr},
        {"a byte-order mark", "\xEF\xBB\xBF{\"additionalDirectories\": [\"/a\"]}", {}, nullptr},
    };
    for (const auto& c : cases) {
        TempHome h;
        h.write("proj/.claude/settings.local.json", c.before);
        // The call has to come before the file is compared, since reading the settings is what
        // triggers the rewrite.
        EXPECT_EQ(ps::migrate_local_settings(project(h)).additional_directories, c.dirs) << c.name;
        EXPECT_EQ(slurp(local(h)), c.after ? c.after : c.before) << c.name;
    }
}

// Looking at a project must leave no trace in it, so not even the .claude folder may appear.
TEST(LocalSettingsMigration, AProjectWithoutTheFileReadsEmptyAndCreatesNothing) {
    TempHome h;
    fs::create_directories(project(h));
    auto s = ps::migrate_local_settings(project(h));
    EXPECT_TRUE(s.additional_directories.empty() && s.allow.empty() && s.deny.empty());
    EXPECT_FALSE(fs::exists(fs::path(project(h)) / ".claude"));
}

TEST(LocalSettingsEdit, WritesPermissionsFirstAndKeepsEveryKeyItDoesNotModelInItsPlace) {
    TempHome h;
    // The raw string needs the J delimiter because "Bash(rm:*)" contains a parenthesis followed by
    // a quote, which would end a plain raw string early.
    h.write("proj/.claude/settings.local.json", R"J({
  "hooks": {"Stop": [{"hooks": [{"timeout": 10.0, "command": "x"}]}]},
  "enabledPlugins": {"z@m": true, "a@m": false},
  "permissions": {"ask": ["Write"], "allow": [], "deny": ["Bash(rm:*)"], "defaultMode": "plan", "ask": ["Read"]},
  "big": 123456789012345678901234567890,
  "hooks": {}
})J");
    // Traced through: the empty allow list is left out of the result, the second ask replaces the
    // first, and hooks ends up after big with its later value {}. The 30-digit number keeps every
    // digit, which a double could not hold.
    ASSERT_TRUE(marnel::settings::directories::add_directory(project(h), "C:\\work\\lib"));
    // The lists in their order and before the object's other keys; other keys where they stood
    // (a key given twice: once, with its later value, in its later place); the objects inside
    // their values with sorted keys.
    EXPECT_EQ(slurp(local(h)), R"J({
  "permissions": {
    "additionalDirectories": [
      "C:\\work\\lib"
    ],
    "deny": [
      "Bash(rm:*)"
    ],
    "defaultMode": "plan",
    "ask": [
      "Read"
    ]
  },
  "enabledPlugins": {
    "a@m": false,
    "z@m": true
  },
  "big": 123456789012345678901234567890,
  "hooks": {}
})J");
    ASSERT_TRUE(marnel::settings::directories::remove_directory(project(h), "C:\\work\\lib"));
    h.write("proj/.claude/settings.local.json", R"J({"x": {"b": [{"d": 1, "c": 2}], "a": 0}, "permissions": {}})J");
    // Removing a directory that is not listed still succeeds and rewrites the file: permissions
    // moves to the front even when empty, the keys inside x are sorted at every depth, and array
    // elements keep their order.
    ASSERT_TRUE(marnel::settings::directories::remove_directory(project(h), "/none"));
    EXPECT_EQ(slurp(local(h)), R"J({
  "permissions": {},
  "x": {
    "a": 0,
    "b": [
      {
        "c": 2,
        "d": 1
      }
    ]
  }
})J");
}

TEST(LocalSettingsEdit, AFileThatLeadsOutOfTheProjectIsNeitherReadNorWritten) {
    // A cloned repository's links: to the user's own settings (granting the folder to every
    // project), a .claude folder that is the user's, a link to a file yet to be made.
    struct Case {
        const char* name;
        // Builds the link after the user's settings.json has been written, so a case can point at
        // a file that already exists.
        std::function<void(const TempHome&)> make;
        fs::path outside;  // relative to HOME: the file the link leads to
    } cases[] = {
        {"the file linked to the user's settings",
         [](const TempHome& h) {
             fs::create_directories(h.path() / "proj" / ".claude");
             fs::create_symlink(h.path() / ".claude" / "settings.json", local(h));
         },
         ".claude/settings.json"},
        {".claude linked to the user's folder",
         [](const TempHome& h) {
             // Empty text is enough here, as the loop below fills each target that exists with the
             // shared content.
             h.write(".claude/settings.local.json", "");
             fs::create_directories(h.path() / "proj");
             fs::create_symlink(h.path() / ".claude", h.path() / "proj" / ".claude");
         },
         ".claude/settings.local.json"},
        {"a dangling link",
         [](const TempHome& h) {
             fs::create_directories(h.path() / "proj" / ".claude");
             // A relative link is resolved from the folder that holds it: from proj/.claude, two
             // steps up is the home, so this leads to elsewhere/new.json there. Neither that
             // folder nor the file exists.
             fs::create_symlink("../../elsewhere/new.json", local(h));
         },
         "elsewhere/new.json"},
    };
    // The older-layout list is there as bait: if the listing followed the link, "/old" would show
    // up in its answer or be moved inside the target.
    const std::string global =
        R"({"additionalDirectories": ["/old"], "permissions": {"allow": ["Bash"]}, "model": "x"})";
    for (const auto& c : cases) {
        TempHome h;
        h.write(".claude/settings.json", global);
        c.make(h);
        // Taken before any operation runs, as it decides below whether the target must keep its
        // bytes or must still be absent.
        const bool existed = fs::exists(h.path() / c.outside);
        if (existed) h.write(c.outside.string(), global);
        // Both operations have the same signature, so one pointer runs each through the same
        // checks. Removal is refused as well, although "/new" is not listed in the target.
        for (auto* op :
             {&marnel::settings::directories::add_directory, &marnel::settings::directories::remove_directory}) {
            auto s = (*op)(project(h), "/new");
            ASSERT_FALSE(s) << c.name;
            // The message gives the path inside the project and then the place the link leads to,
            // resolved even when nothing exists there.
            EXPECT_EQ(s.error(), local(h) + " leads outside the project folder, to " + (h.path() / c.outside).string())
                << c.name;
        }
        // The listing reads nothing there, so nothing moves out of the older layout either.
        EXPECT_TRUE(ps::migrate_local_settings(project(h)).additional_directories.empty()) << c.name;
        if (existed) {
            EXPECT_EQ(slurp(h.path() / c.outside), global) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(h.path() / c.outside)) << c.name;
            // The parent folder is checked too, since creating it on the way to a refused write
            // would already be a change outside the project.
            EXPECT_FALSE(fs::exists(h.path() / c.outside.parent_path())) << c.name;
        }
        EXPECT_EQ(slurp(h.path() / ".claude" / "settings.json"), global) << c.name;
    }
}

// What counts is where a link ends, not that there is one. The project itself is also reached
// through a link, proj-link, so the inside test has to compare resolved paths on both sides.
TEST(LocalSettingsEdit, ALinkThatStaysInsideTheProjectIsWrittenThrough) {
    TempHome h;
    h.write("proj/shared/local.json", R"({"permissions": {}})");
    fs::create_directories(h.path() / "proj" / ".claude");
    fs::create_symlink("../shared/local.json", local(h));
    fs::create_symlink(h.path() / "proj", h.path() / "proj-link");
    ASSERT_TRUE(marnel::settings::directories::add_directory((h.path() / "proj-link").string(), "/data"));
    // The link must survive: writing a new file over its name would leave a regular file here and
    // the shared file without the change.
    EXPECT_TRUE(fs::is_symlink(local(h)));
    EXPECT_EQ(slurp(h.path() / "proj" / "shared" / "local.json"),
              "{\n  \"permissions\": {\n    \"additionalDirectories\": [\n      \"/data\"\n    ]\n  }\n}");
}

// The largest double is about 1.8e308, so 1e400 read as a double would become infinity, which JSON
// cannot express. The edit has to carry the original text through.
TEST(LocalSettingsEdit, ANumberBeyondTheRangeOfADoubleKeepsItsText) {
    TempHome h;
    h.write("proj/.claude/settings.local.json", R"({"huge": 1e400, "permissions": {"allow": []}})");
    auto r = marnel::settings::directories::add_directory(project(h), "/work/lib");
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(slurp(local(h)).find("\"huge\": 1e400"), std::string::npos) << slurp(local(h));
}

// A repeated permissions key is refused here, while repeated keys outside the modelled ones, such
// as hooks, are merged. Dropping one of two permission objects could lose a rule without notice.
TEST(LocalSettingsEdit, AFileThatDoesNotReadStrictlyIsNeverWritten) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{\"permissions\": {", "Failed to parse settings.local.json: "},
        {"// mine\n{}", "Failed to parse settings.local.json: "},
        {"\xEF\xBB\xBF{}", "Failed to parse settings.local.json: "},
        {R"({"permissions": {"additionalDirectories": ["/a"]}} x)",
         "Failed to parse settings.local.json: trailing characters"},
        {R"({"permissions": null, "additionalDirectories": ["/old"]})",
         "Failed to parse settings.local.json: invalid type: null"},
        {R"({"permissions": {"additionalDirectories": [1]}})",
         "Failed to parse settings.local.json: invalid type: integer `1`"},
        {R"({"permissions": {"deny": []}, "permissions": {}})",
         "Failed to parse settings.local.json: duplicate field `permissions`"},
        {"{\"a\": \"\xFF\"}", "Failed to read settings.local.json: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        TempHome h;
        h.write("proj/.claude/settings.local.json", c.text);
        for (auto* op :
             {&marnel::settings::directories::add_directory, &marnel::settings::directories::remove_directory}) {
            auto s = (*op)(project(h), "/new");
            ASSERT_FALSE(s) << c.text;
            // rfind with position 0 matches only at the start, so this checks the beginning of the
            // message and leaves its position and closing advice open.
            EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << c.text << " -> " << s.error();
            // The advice to fix the syntax goes with parse errors; the invalid UTF-8 case fails as
            // a read error and is not held to it.
            if (std::string(c.error).find("parse") != std::string::npos) {
                EXPECT_TRUE(s.error().ends_with(". Please fix the JSON syntax manually.")) << s.error();
            }
            // Compared after each operation, so a write by the first is not hidden by the second.
            EXPECT_EQ(slurp(local(h)), c.text);
        }
    }
}

TEST(LocalSettingsEdit, AFolderOrFileSwappedForALinkDuringAnEditNeverLeadsItOutside) {
    // Another process swaps the project's .claude folder, or the file itself, for a link out of
    // the project and back while directories are added and removed: what lies outside (another
    // project's settings, the user's own) is never written, and no file is left beside it.
    const std::string global = R"({"additionalDirectories": ["/old"], "permissions": {"allow": ["Bash"]}})";
    struct Case {
        const char* name;
        fs::path swapped;  // relative to the project
        fs::path outside;  // relative to HOME: what the link leads to
        fs::path watched;  // relative to HOME: the file that must keep its bytes
    } cases[] = {
        {"the .claude folder", ".claude", "elsewhere", "elsewhere/settings.local.json"},
        {"the file", ".claude/settings.local.json", ".claude/settings.json", ".claude/settings.json"},
    };
    for (const auto& c : cases) {
        TempHome h;
        h.write(c.watched.string(), global);
        h.write("proj/.claude/settings.local.json", R"({"permissions": {}})");
        const fs::path folder = (h.path() / c.watched).parent_path();
        // True while the outside folder holds exactly one regular file with its first content.
        // Counting the files catches a temporary file left behind even when the watched file
        // itself is unchanged.
        auto untouched = [&] {
            size_t entries = 0;
            for (const auto& e : fs::directory_iterator(folder)) entries += e.is_regular_file() ? 1 : 0;
            return entries == 1 && slurp(h.path() / c.watched) == global;
        };
        // 0 stands for never; calls are numbered from 1, so a failure also tells which call it
        // was.
        int reached_outside_at = 0;
        {
            marnel::testkit::LinkRacer racer(h.path() / "proj" / c.swapped, h.path() / c.outside);
            // Ends at the first write that reaches outside, so the message below shows the file as
            // that call left it.
            for (int call = 1; call <= 2000 && reached_outside_at == 0; ++call) {
                // Odd calls add and even calls remove the same directory, so a call that follows a
                // successful one has a real change to write.
                auto* op = call % 2 ? &marnel::settings::directories::add_directory
                                    : &marnel::settings::directories::remove_directory;
                // The result of the edit is ignored on purpose: while the link is in place a
                // refusal is a right answer, and only what happens outside is judged.
                racer.begin_call();
                (void)(*op)(project(h), "/granted");
                ASSERT_TRUE(racer.await_round()) << c.name;
                if (!untouched()) reached_outside_at = call;
            }
            racer.stop();
            // The swap count goes to the log so that a pass with hardly any swaps can be told from
            // one that really raced.
            std::cerr << c.name << ": " << racer.swaps() << " swaps\n";
        }
        EXPECT_EQ(reached_outside_at, 0) << c.name << ": written outside at call " << reached_outside_at << ":\n"
                                         << slurp(h.path() / c.watched);
    }
}

}  // namespace
