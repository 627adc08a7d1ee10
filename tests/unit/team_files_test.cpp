/*
 * Checks the readers of the three team files: the team config, the task list and the inbox. Each
 * reader takes the file's text and gives either the whole parsed result or an error, so one bad
 * entry fails everything around it. The config and task tests turn the result back into compact
 * JSON and compare the text, which covers key order and the nulls written for absent keys as well
 * as the values. Unknown keys are skipped, but a known key may appear just once and must have the
 * right type.
 */
#include <gtest/gtest.h>

#include "commands/teams/files.hpp"

namespace teams = marnel::teams;
using marnel::json::compact;

namespace {

// A member with just the three keys that it cannot go without.
const std::string kLead = R"({"agentId":"lead@t","name":"team-lead","agentType":"team-lead"})";

TEST(TeamConfig, AcceptedFilesAnswerEveryKey) {
    struct Case {
        const char* what;
        std::string text;
        std::string answer;
    };
    // The answer for kLead: each optional key it leaves out is still written, as null, so a caller
    // finds the same keys on every member.
    const std::string null_member =
        R"({"agentId":"lead@t","name":"team-lead","agentType":"team-lead","model":null,"joinedAt":null,"tmuxPaneId":null,"cwd":null,"backendType":null,"color":null,"subscriptions":null,"planModeRequired":null})";
    // Absent and empty stay distinct: no `subscriptions` gives null, while `[]` gives `[]`. Keys
    // match by case, so `Name` is one more unknown key beside `name`. The `joinedAt` of
    // 18446744073709551615 is 2^64-1, the largest unsigned 64-bit number, and must come back digit
    // for digit, which a double could not do.
    const Case cases[] = {
        {"name and empty members", R"({"name":"t","members":[]})",
         R"({"name":"t","description":null,"createdAt":null,"leadAgentId":null,"leadSessionId":null,"members":[]})"},
        {"member with required keys only", R"({"name":"t","members":[)" + kLead + "]}",
         R"({"name":"t","description":null,"createdAt":null,"leadAgentId":null,"leadSessionId":null,"members":[)" +
             null_member + "]}"},
        {"prompt read but not answered, nulls for absent",
         R"({"name":"t","description":null,"createdAt":0,"members":[{"agentId":"a","name":"b","agentType":"c","prompt":"secret","subscriptions":[],"planModeRequired":false,"joinedAt":18446744073709551615}]})",
         R"({"name":"t","description":null,"createdAt":0,"leadAgentId":null,"leadSessionId":null,"members":[{"agentId":"a","name":"b","agentType":"c","model":null,"joinedAt":18446744073709551615,"tmuxPaneId":null,"cwd":null,"backendType":null,"color":null,"subscriptions":[],"planModeRequired":false}]})"},
        {"unknown keys skipped, duplicates of unknown keys too, line feed after",
         "{\"extra\":{\"deep\":[1,{\"x\":null}]},\"extra\":1,\"Name\":\"cap\",\"name\":\"t\",\"members\":[]}\n",
         R"({"name":"t","description":null,"createdAt":null,"leadAgentId":null,"leadSessionId":null,"members":[]})"},
        {"members in file order",
         R"({"members":[{"agentId":"2","name":"b","agentType":"x","cwd":"/p"},{"agentId":"1","name":"a","agentType":"y"}],"name":"t"})",
         R"({"name":"t","description":null,"createdAt":null,"leadAgentId":null,"leadSessionId":null,"members":[{"agentId":"2","name":"b","agentType":"x","model":null,"joinedAt":null,"tmuxPaneId":null,"cwd":"/p","backendType":null,"color":null,"subscriptions":null,"planModeRequired":null},{"agentId":"1","name":"a","agentType":"y","model":null,"joinedAt":null,"tmuxPaneId":null,"cwd":null,"backendType":null,"color":null,"subscriptions":null,"planModeRequired":null}]})"},
    };
    for (const auto& c : cases) {
        auto team = teams::parse_team_config(c.text);
        ASSERT_TRUE(team) << c.what << ": " << team.error();
        EXPECT_EQ(compact(teams::team_json(*team)), c.answer) << c.what;
    }
}

TEST(TeamConfig, FaultsFailTheWholeRead) {
    struct Case {
        const char* what;
        std::string text;
        const char* says;  // part of the reader's message
    };
    // `createdAt` takes unsigned whole numbers in plain digits: 1.0 and 1e3 are refused although
    // their values are whole, -0 is refused for its sign, and 18446744073709551616 is one more
    // than 64 bits hold. A repeated `description` counts as a duplicate even when both are null,
    // so the reader has to remember that the key was seen, not whether it has a value.
    const Case cases[] = {
        {"empty file", "", "EOF"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         R"({"name":"t","members":[]})",
         ""},
        {"two objects", R"({"name":"t","members":[]} {})", "trailing"},
        {"capitalised name", R"({"Name":"t","members":[]})", "missing field `name`"},
        {"members null", R"({"name":"t","members":null})", "invalid type: null"},
        {"members missing", R"({"name":"t"})", "missing field `members`"},
        {"description twice, both null", R"({"name":"t","description":null,"description":null,"members":[]})",
         "duplicate field `description`"},
        {"negative createdAt", R"({"name":"t","createdAt":-1,"members":[]})", ""},
        {"negative zero createdAt", R"({"name":"t","createdAt":-0,"members":[]})", ""},
        {"fraction createdAt", R"({"name":"t","createdAt":1.0,"members":[]})", "floating point"},
        {"exponent createdAt", R"({"name":"t","createdAt":1e3,"members":[]})", "floating point"},
        {"createdAt above 2^64-1", R"({"name":"t","createdAt":18446744073709551616,"members":[]})", ""},
        {"createdAt as string", R"({"name":"t","createdAt":"5","members":[]})", "string"},
        {"member without agentType", R"({"name":"t","members":[{"agentId":"a","name":"b"}]})",
         "missing field `agentType`"},
        {"subscriptions holding a number",
         R"({"name":"t","members":[{"agentId":"a","name":"b","agentType":"c","subscriptions":["x",1]}]})", "integer"},
        {"not an object", R"([{"name":"t","members":[]}])", "struct AgentTeamInfo"},
        {"comment", "// c\n{\"name\":\"t\",\"members\":[]}", ""},
    };
    for (const auto& c : cases) {
        auto team = teams::parse_team_config(c.text);
        ASSERT_FALSE(team) << c.what;
        // The wanted text may stand anywhere in the message, since the reader may add to it, such
        // as the position.
        EXPECT_NE(team.error().find(c.says), std::string::npos) << c.what << ": " << team.error();
    }
    auto dup = teams::parse_team_config(R"({"name":"t","members":[],"name":"u"})");
    ASSERT_FALSE(dup);
    // The column is that of the closing quote of the second `name`: the text up to the comma after
    // `[]` takes 25 characters, and the quoted key fills columns 26 to 31.
    EXPECT_EQ(dup.error(), "duplicate field `name` at line 1 column 31");
}

TEST(TaskFile, BothShapesGiveTheSameTasks) {
    // The three tasks differ in what they leave out: `assignee` is empty, absent and null in turn,
    // and `blockedBy` is empty, filled and absent. The `owner` key is unknown and must not show in
    // the answer.
    const std::string tasks =
        R"([{"id":"1","title":"Write","status":"in_progress","assignee":"","blockedBy":[],"owner":"x"},
            {"id":"2","title":"Test","status":"","blockedBy":["1"]}, {"id":"3","title":"Ship","status":"DONE","assignee":null}])";
    // An empty `assignee` stays empty, while absent and null both become null. Statuses are passed
    // on as written, `DONE` in capitals included.
    const std::string answer =
        R"([{"id":"1","title":"Write","status":"in_progress","assignee":"","blockedBy":[]},{"id":"2","title":"Test","status":"","assignee":null,"blockedBy":["1"]},{"id":"3","title":"Ship","status":"DONE","assignee":null,"blockedBy":null}])";
    // A bare array, an object holding it under `tasks` beside an unknown key, and the array with
    // blanks around it must all give one answer.
    for (const std::string& text : {tasks, "{\"version\":2,\"tasks\":" + tasks + "}\n", "\t\r\n" + tasks + " \n"}) {
        auto read = teams::read_task_file(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(compact(teams::tasks_json(*read)), answer);
    }
    // A list without tasks is a success of size 0 in either shape, not a failure.
    EXPECT_EQ(teams::read_task_file("[]")->size(), 0u);
    EXPECT_EQ(teams::read_task_file(R"({"tasks":[]})")->size(), 0u);
}

TEST(TaskFile, FilesOfNeitherShapeFail) {
    // Several rows are right but for one detail: an id given as a number, a second task without
    // `status`, a null among the `blockedBy` strings, `assignee` given twice. None of them may
    // yield the tasks that could be read. An object without `tasks`, or with null there, is not
    // taken for an empty list.
    const char* bad[] = {
        "",
        "not json",
        "{}",
        R"({"tasks":null})",
        "\xEF\xBB\xBF[]",
        R"([{"id":7,"title":"a","status":"s"}])",
        R"({"tasks":[{"id":7,"title":"a","status":"s"}]})",
        R"([{"id":"1","title":"a","status":"s"},{"id":"2","title":"b"}])",
        R"([{"id":"1","title":"a","status":"s","assignee":null,"assignee":"x"}])",
        R"([{"id":"1","title":"a","status":"s","blockedBy":["2",null]}])",
        R"([{"id":"1","title":"a","status":"s","blockedBy":{}}])",
        R"([] [])",
        R"([],)",
        R"({"tasks":[],"tasks":[]})",
    };
    for (const char* text : bad) EXPECT_FALSE(teams::read_task_file(text)) << text;
}

TEST(InboxFile, MessagesReadStrictly) {
    auto one = teams::read_inbox_file("[{}]");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    // All three fields are optional, so `{}` is a message with none of them set, not an error.
    EXPECT_FALSE((*one)[0].from || (*one)[0].text || (*one)[0].color);
    // The `at` key is unknown and skipped, and the second message does well without a sender or
    // text.
    auto two = teams::read_inbox_file(R"([{"from":"a","text":"hi","color":"blue","at":5},{"color":"red"}])");
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[0].color.value_or(""), "blue");
    EXPECT_TRUE(teams::read_inbox_file("[]")->empty());
    // Only a bare array is an inbox; unlike the task file, there is no object shape. A field of
    // the wrong type or given twice fails the read even though each field may be left out.
    for (const char* text :
         {"{}", "null", "\"x\"", "\xEF\xBB\xBF[]", R"([{"color":5}])", R"([{"from":"a","from":"b"}])", "[] x"})
        EXPECT_FALSE(teams::read_inbox_file(text)) << text;
}

}  // namespace
