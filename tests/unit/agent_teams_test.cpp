/*
 * Checks how teams, their tasks and their inboxes are read from `.claude/teams` in a temporary
 * home. The functions under test take at most a team name, so the tests depend on that home being
 * the one they resolve. The cases fix a different outcome for each kind of trouble: something
 * missing gives an empty or null result, a path of the wrong kind or without permission mostly
 * gives the system's error text, and malformed content is an error, a skipped entry or an empty
 * value depending on the function.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "commands/teams/teams.hpp"
#include "test_home.hpp"

namespace fs = std::filesystem;
namespace teams = marnel::teams;
using marnel::json::compact;

namespace {

// googletest builds a new fixture object for each test, so no test sees files written by another.
class AgentTeams : public ::testing::Test {
protected:
    marnel::testkit::TempHome home;
    fs::path teams_dir() const { return home.path() / ".claude" / "teams"; }
    // `rel` is relative to the teams folder. The bytes may be a malformed document or invalid
    // UTF-8, which several cases need.
    void write(const std::string& rel, const std::string& bytes) { home.write(".claude/teams/" + rel, bytes); }
    // Directory iteration has no fixed order, so listings are sorted before they are compared with
    // a literal.
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Flattens each inbox to "name=colour", with "null" for an absent colour, so one vector
    // comparison covers names, colours and the number of entries.
    std::vector<std::string> inboxes(const std::string& team) {
        auto r = teams::scan_team_inboxes(team);
        EXPECT_TRUE(r) << r.error();
        std::vector<std::string> out;
        for (const auto& i : *r) out.push_back(i.name + "=" + i.color.value_or("null"));
        return sorted(out);
    }
};

TEST_F(AgentTeams, TheFolderIsCreatedOnlyWhenItsPathIsAsked) {
    EXPECT_TRUE(teams::list_agent_teams()->empty());
    EXPECT_FALSE(fs::exists(teams_dir()));
    EXPECT_EQ(teams::scan_all_teams()->dump(), "{}");
    // Asking for the path is what creates the folder. The listing and the scan above must
    // therefore run first, and the same two calls below show that an empty folder reads like a
    // missing one.
    auto path = teams::get_teams_directory_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, teams_dir().string());
    EXPECT_TRUE(fs::is_directory(teams_dir()));
    EXPECT_TRUE(teams::list_agent_teams()->empty());
    EXPECT_EQ(teams::scan_all_teams()->dump(), "{}");
}

TEST_F(AgentTeams, TeamsAreTheFoldersOnly) {
    write("alpha/config.json", R"({"name":"alpha","members":[]})");
    write("beta/notes.txt", "no config here");
    // The name inside the config differs from the folder's on purpose: the scan keys its result by
    // folder name, and a leading dot does not hide a team.
    write(".hidden/config.json", R"({"name":"other name","createdAt":3,"members":[]})");
    write("config.json", R"({"name":"stray","members":[]})");
    fs::create_directory_symlink(teams_dir() / "alpha", teams_dir() / "linked");
    fs::create_symlink(teams_dir() / "nowhere", teams_dir() / "broken");
    // A link to a folder counts as a team, while a dangling link and a plain file do not. `beta`
    // is listed although it has no config.
    EXPECT_EQ(sorted(*teams::list_agent_teams()), (std::vector<std::string>{".hidden", "alpha", "beta", "linked"}));

    // From here on come configs that the scan must leave out without failing as a whole: a byte
    // order mark, missing members, a fractional `createdAt` (the whole number 3 above is
    // accepted), a trailing comment, and a folder in the file's place.
    write("broken-config/config.json", "\xEF\xBB\xBF{\"name\":\"x\",\"members\":[]}");
    write("no-members/config.json", R"({"name":"x"})");
    write("fraction/config.json", R"({"name":"x","createdAt":1.5,"members":[]})");
    write("comment/config.json", "{\"name\":\"x\",\"members\":[]} // c");
    fs::create_directories(teams_dir() / "dir-config" / "config.json");
    auto all = teams::scan_all_teams();
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> keys;
    for (auto it = all->begin(); it != all->end(); ++it) keys.push_back(it.key());
    // The keys are compared unsorted, so this also pins the order in which the scan's object
    // yields them.
    EXPECT_EQ(keys, (std::vector<std::string>{".hidden", "alpha", "linked"}));
    EXPECT_EQ((*all)[".hidden"]["name"], "other name");
    // Absent optional fields are written as null rather than dropped, and the field order is part
    // of the expected text.
    EXPECT_EQ(
        compact((*all)["alpha"]),
        R"({"name":"alpha","description":null,"createdAt":null,"leadAgentId":null,"leadSessionId":null,"members":[]})");
}

TEST_F(AgentTeams, TeamsAsAFileIsAListingError) {
    home.write(".claude/teams", "a file");
    auto path = teams::get_teams_directory_path();
    ASSERT_TRUE(path);
    // The path is still returned when a file occupies it, and that file is left in place. Only the
    // calls that list the folder report the error.
    EXPECT_TRUE(fs::is_regular_file(teams_dir()));
    auto list = teams::list_agent_teams();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "Not a directory (os error 20)");
    auto all = teams::scan_all_teams();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "Not a directory (os error 20)");
}

TEST_F(AgentTeams, ConfigNullWhenMissingErrorWhenItDoesNotParse) {
    auto none = teams::read_team_config("ghost");
    ASSERT_TRUE(none);
    // The result has two layers: the outer one tells success from error, the inner one whether a
    // config exists. A missing file is a success holding nothing.
    EXPECT_FALSE(*none);
    write("t/config.json",
          "{\"name\":\"t\",\"members\":[{\"agentId\":\"a\",\"name\":\"b\",\"agentType\":\"c\",\"prompt\":\"p\"}]}\n");
    auto team = teams::read_team_config("t");
    ASSERT_TRUE(team && *team);
    EXPECT_EQ((*team)->members.at(0).prompt.value_or(""), "p");
    // The prompt is parsed and kept in the struct, but the JSON form leaves it out.
    EXPECT_EQ(teams::team_json(**team)["members"][0].contains("prompt"), false);
    for (const std::string& text : {std::string("{"), std::string("\xEF\xBB\xBF{}")}) {
        write("t/config.json", text);
        auto bad = teams::read_team_config("t");
        ASSERT_FALSE(bad);
        // `rfind` with position 0 tests for a prefix, so the parser's own wording after it may
        // vary.
        EXPECT_EQ(bad.error().rfind("Failed to parse team config: ", 0), 0u) << bad.error();
    }
    write("t/config.json", "{\"name\":\"\xff\",\"members\":[]}");
    auto not_utf8 = teams::read_team_config("t");
    ASSERT_FALSE(not_utf8);
    // Invalid UTF-8 is reported as a read error, without the parse prefix used above.
    EXPECT_EQ(not_utf8.error(), "stream did not contain valid UTF-8");
}

TEST_F(AgentTeams, TasksOfEitherShapeAndNoneForABadFile) {
    EXPECT_TRUE(teams::read_team_tasks("t")->empty());
    const std::string tasks = R"([{"id":"1","title":"a","status":"open"}])";
    const std::string want = R"([{"id":"1","title":"a","status":"open","assignee":null,"blockedBy":null}])";
    write("t/tasks.json", tasks);
    EXPECT_EQ(compact(teams::tasks_json(*teams::read_team_tasks("t"))), want);
    // The second accepted shape wraps the same array in an object under `tasks`. Both must give
    // identical output.
    write("t/tasks.json", R"({"tasks":)" + tasks + "}");
    EXPECT_EQ(compact(teams::tasks_json(*teams::read_team_tasks("t"))), want);
    // The last case pairs a valid task with one whose id is a number and which has no title: one
    // bad entry empties the whole list instead of being skipped.
    for (const char* bad : {"", "nope", "\xEF\xBB\xBF[]", R"([{"id":"1","title":"a","status":"open"},{"id":2}])"}) {
        write("t/tasks.json", bad);
        auto r = teams::read_team_tasks("t");
        ASSERT_TRUE(r) << bad;
        EXPECT_TRUE(r->empty()) << bad;
    }
    fs::remove(teams_dir() / "t" / "tasks.json");
    // A folder in the file's place is an error, unlike bad content, which reads as no tasks.
    fs::create_directory(teams_dir() / "t" / "tasks.json");
    auto dir = teams::read_team_tasks("t");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
}

TEST_F(AgentTeams, InboxesByNameWithTheFirstMessagesColour) {
    EXPECT_TRUE(inboxes("t").empty());
    write("t/inboxes/alice.json", R"([{"from":"lead","color":"blue"},{"color":"red"}])");
    write("t/inboxes/bob.json", "[]");
    write("t/inboxes/carol.txt", R"([{"color":"green"}])");
    write("t/inboxes/Dave.JSON", R"([{"color":"green"}])");
    // Only the first message decides: erin's has no colour, so the later red is not used and the
    // result is null.
    write("t/inboxes/erin.json", R"([{"text":"no colour"},{"color":"red"}])");
    write("t/inboxes/frank.json", "\xEF\xBB\xBF[{\"color\":\"red\"}]");
    // The first message is valid here, yet the number 5 as a later colour spoils the whole file,
    // so gus is listed with null rather than red.
    write("t/inboxes/gus.json", R"([{"color":"red"},{"color":5}])");
    write("t/inboxes/a.b.json", R"([{"color":"orange"}])");
    write("t/inboxes/.json", R"([{"color":"orange"}])");
    // A file name that is not UTF-8 gives an inbox with an empty name. Purple here and orange for
    // `.json` tell the two apart: the expected "=purple" comes from this file, and `.json` is not
    // listed.
    write("t/inboxes/\xff.json", R"([{"color":"purple"}])");
    fs::create_directories(teams_dir() / "t" / "inboxes" / "x.json");
    // The suffix match is case-sensitive and strips only the last extension, giving `a.b`. The
    // folder `x.json` still counts, with null.
    EXPECT_EQ(inboxes("t"), (std::vector<std::string>{"=purple", "a.b=orange", "alice=blue", "bob=null", "erin=null",
                                                      "frank=null", "gus=null", "x=null"}));
}

TEST_F(AgentTeams, UnreadableInboxFolderFailsTheScan) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    write("t/inboxes/a.json", "[]");
    ::chmod((teams_dir() / "t" / "inboxes").c_str(), 0);
    auto r = teams::scan_team_inboxes("t");
    ::chmod((teams_dir() / "t" / "inboxes").c_str(), 0755);
    // The assertions wait until the mode is restored, because a failed ASSERT returns at once and
    // would leave the folder closed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
}

TEST_F(AgentTeams, NamesThatAreNoPlainFolderNameAreRefused) {
    // A team folder next to the teams folder, which a name with ".." would reach.
    home.write(".claude/t1/config.json", R"({"name":"outside","members":[]})");
    // With all three kinds of file present out there, a name that got through would return data,
    // so the refusals below cannot be mistaken for missing files.
    home.write(".claude/t1/tasks.json", R"([{"id":"1","title":"a","status":"s"}])");
    home.write(".claude/t1/inboxes/x.json", "[]");
    // Each pair holds the name passed in and its form in the message. The explicit length 3 keeps
    // the NUL, at which a plain literal would end.
    const std::pair<std::string, std::string> names[] = {
        {"", ""},
        {".", "."},
        {"..", ".."},
        {"../t1", "../t1"},
        {"a/b", "a/b"},
        {"a\\b", "a\\b"},
        // Control characters of the name are shown escaped, never raw in the message.
        {std::string("a\0b", 3), "a\\u{0}b"},
        {"x\n\x1b[31m/y", "x\\u{a}\\u{1b}[31m/y"},
    };
    for (const auto& [name, shown] : names) {
        std::string want = "Invalid team name: " + shown;
        auto config = teams::read_team_config(name);
        auto tasks = teams::read_team_tasks(name);
        auto inbox = teams::scan_team_inboxes(name);
        ASSERT_FALSE(config) << name;
        ASSERT_FALSE(tasks) << name;
        ASSERT_FALSE(inbox) << name;
        EXPECT_EQ(config.error(), want);
        EXPECT_EQ(tasks.error(), want);
        EXPECT_EQ(inbox.error(), want);
    }
    // A refused name must not create the teams folder as a side effect.
    EXPECT_FALSE(fs::exists(teams_dir()));
    EXPECT_TRUE(teams::read_team_config("..t1")) << "a name that merely begins with dots is plain";
}

}  // namespace
