/*
 * Checks how allow and deny rules from two files in the home and two in a project are merged into
 * one list. Each case writes its files under a fresh TempHome, calls get_permissions with the
 * project's path and compares the list, flattened by rules(), with one string. Order, duplicates
 * and fallback to the defaults thus show in a single comparison.
 */
#include <gtest/gtest.h>

#include "commands/settings/permissions.hpp"
#include "test_home.hpp"

namespace perms = marnel::settings::permissions;
using marnel::testkit::TempHome;

namespace {

// "+name" for an allowed rule, "-name" for a denied one.
std::string rules(const std::vector<perms::PermissionRule>& items) {
    // A space follows each rule, so a name that itself ends in a space shows as two: "Read " gives
    // "+Read  ".
    std::string out;
    for (const auto& r : items)
        out += (r.enabled ? "+" : "-") + r.name + (r.description ? "(" + *r.description + ")" : "") + " ";
    return out;
}

// All allow lists are read before any deny list, and a text already seen is skipped. Hence J, U, L
// come before JD, UD, and a rule allowed in the home stays allowed though the project denies it. A
// file that does not parse strictly, or holds a bad list, adds nothing, not even its good list.
// The J in some raw strings keeps the )" after "git:*" from ending them early.
TEST(Permissions, MergesTheFourSourcesAllowFirstEachTextOnce) {
    // Expected only when the merge comes out empty; a single deny rule is enough to keep the
    // defaults away.
    const char* kDefaults = "+Read(Read files) +Edit(Edit files) +Bash(Execute commands) ";
    struct Case {
        const char* name;
        const char* claude_json;  // ~/.claude.json; nullptr: no file
        const char* user;         // ~/.claude/settings.json
        const char* project;      // <project>/.claude/settings.json
        const char* local;        // <project>/.claude/settings.local.json
        const char* want;
    } cases[] = {
        {"nothing anywhere", nullptr, nullptr, nullptr, nullptr, kDefaults},
        {"empty lists everywhere", R"({"permissions": {"allow": [], "deny": []}})", R"({"permissions": {}})",
         R"({"permissions": {"allow": []}})", R"({"permissions": {"deny": []}})", kDefaults},
        {"one local deny", nullptr, nullptr, nullptr, R"({"permissions": {"deny": ["WebFetch"]}})", "-WebFetch "},
        {"allowed in the home, denied in the project", nullptr, R"J({"permissions": {"allow": ["Bash(git:*)"]}})J",
         R"J({"permissions": {"deny": ["Bash(git:*)"]}})J", nullptr, "+Bash(git:*) "},
        {"allowed twice: the first source's place", nullptr, R"({"permissions": {"allow": ["A", "B"]}})",
         R"({"permissions": {"allow": ["C", "A", "C"]}})", nullptr, "+A +B +C "},
        {"case and spacing count", nullptr, R"({"permissions": {"allow": ["read", "Read", "Read "]}})", nullptr,
         nullptr, "+read +Read +Read  "},
        {"~/.claude.json comes first in each pass",
         R"({"mcpServers": {}, "permissions": {"allow": ["J"], "deny": ["JD"]}})",
         R"({"permissions": {"allow": ["U"], "deny": ["UD"]}})", nullptr, R"({"permissions": {"allow": ["L"]}})",
         "+J +U +L -JD -UD "},
        {"a broken project file counts for nothing", nullptr, R"({"permissions": {"allow": ["U"]}})",
         R"({"permissions": {"allow": ["P"],}})", R"({"permissions": {"deny": ["L"]}})", "+U -L "},
        {"one bad list spoils its whole file", nullptr, R"({"permissions": {"allow": ["U"], "deny": null}})",
         R"({"permissions": {"allow": ["P"], "deny": [1]}})", R"({"permissions": null})", kDefaults},
        {"comments and a byte-order mark", nullptr, "// c\n{\"permissions\": {\"allow\": [\"U\"]}}",
         "\xEF\xBB\xBF{\"permissions\": {\"allow\": [\"P\"]}}", R"({"permissions": [["L"], ["LD"]]})", "+L -LD "},
        {"a permissions key in other case is not read", nullptr,
         R"({"Permissions": {"allow": ["U"]}, "permissions": {"Allow": ["V"]}})", nullptr, nullptr, kDefaults},
        {"a repeated key spoils its file", nullptr, R"({"permissions": {"allow": ["U"], "allow": ["V"]}})", nullptr,
         R"({"permissions": {"allow": ["L"]}})", "+L "}};
    for (const auto& c : cases) {
        // A new home for each case, so a file left by one cannot stand in for a nullptr in the
        // next.
        TempHome h;
        if (c.claude_json) h.write(".claude.json", c.claude_json);
        if (c.user) h.write(".claude/settings.json", c.user);
        if (c.project) h.write("proj/.claude/settings.json", c.project);
        if (c.local) h.write("proj/.claude/settings.local.json", c.local);
        auto got = perms::get_permissions((h.path() / "proj").string());
        // Broken settings files do not make the call fail; they only add no rules.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(rules(*got), c.want) << c.name;
    }
}

// The project's file exists on disk, so the missing P shows that it is not looked for without a
// project path.
TEST(Permissions, WithoutAProjectOnlyTheUsersFilesCount) {
    TempHome h;
    h.write(".claude/settings.json", R"({"permissions": {"allow": ["U"]}})");
    h.write("proj/.claude/settings.json", R"({"permissions": {"allow": ["P"]}})");
    EXPECT_EQ(rules(*perms::get_permissions(std::nullopt)), "+U ");
    // An absent description is written as null, not left out, and the keys keep this order.
    EXPECT_EQ(marnel::json::compact(marnel::rec::to_ordered(*perms::get_permissions(std::nullopt))),
              R"([{"name":"U","enabled":true,"description":null}])");
}

}  // namespace
