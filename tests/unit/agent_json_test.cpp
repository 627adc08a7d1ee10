// The agent's files as its own runtime writes them: a string escape holding half a surrogate pair
// (what the runtime writes for a text cut inside an emoji) anywhere in a file. Every command that
// reads the file sees the file's entries, shown with U+FFFD for the half pair (a server's name,
// which the page sends back to remove it, with the half as its escape), and every command that
// rewrites it gives back each value it does not change with its exact text.
#include <gtest/gtest.h>

#include <cctype>

#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "commands/hooks/status_data.hpp"
#include "commands/mcp/config.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/sessions/store.hpp"
#include "commands/settings/directories.hpp"
#include "commands/settings/hook_list.hpp"
#include "commands/settings/permissions.hpp"
#include "commands/settings/plugins.hpp"
#include "commands/teams/files.hpp"
#include "sessions_fixture.hpp"
#include "test_home.hpp"

using namespace marnel;
using testkit::slurp;
using testkit::TempHome;

namespace {

// The lone surrogate escapes of the agent's runtime and what each shows as.
struct Lone {
    const char* what;
    std::string escape;
    std::string shown;
};
const std::string kFFFD = "\xEF\xBF\xBD";
// A pair is a high half (D800 to DBFF) followed by a low one (DC00 to DFFF). The third kind has
// them in the other order, so neither half finds its partner, and its capitals tell apart code
// that keeps the file's spelling from code that writes the escape anew in small letters.
const Lone kLone[] = {
    {"high half alone", R"(\ud83d)", kFFFD},
    {"low half alone", R"(\ude00)", kFFFD},
    {"a pair the wrong way round, in capitals", R"(\uDC00\uD800)", kFFFD + kFFFD},
};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A server's name holding halves is listed with each half as its escape, as JSON writes it.
std::string listed(std::string escape) {
    for (char& c : escape) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return escape;
}

// Puts the whole listing into one string, name=config with a space between servers, so one
// comparison covers names, order and settings. A failed read gives its error as the text, which
// then fails that comparison with the reason in view.
std::string mcp_listing() {
    auto r = mcp::get_mcp_servers(std::nullopt);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& s : *r) out += (out.empty() ? "" : " ") + s.name + "=" + s.config.dump();
    return out;
}

// The half stands in three places with three rules: in a project's state it is merely carried
// along, in a server's argument it is shown as U+FFFD, and in a server's name it is listed as its
// escape. The calls build on each other: list, install another server, remove the one with the
// half by its listed name, list again.
TEST(AgentJson, McpServersBesideAHalfPairAreListedInstalledAndRemoved) {
    for (const auto& l : kLone) {
        SCOPED_TRACE(l.what);
        TempHome home;
        // Kept as one piece of text, key, space and value, so that finding it after a rewrite
        // shows the escape was not decoded and written back as something else.
        const std::string state = R"("lastPrompt": "fix )" + l.escape + R"(")";
        const auto file = home.write(".claude.json", R"({"projects": {"/p": {)" + state +
                                                         R"(}}, "mcpServers": {"mine": {"args": ["a)" + l.escape +
                                                         R"("]}, "x)" + l.escape + R"(": {}}})");
        EXPECT_EQ(mcp_listing(), R"(mine={"args":["a)" + l.shown + R"("]} x)" + listed(l.escape) + "={}");

        ASSERT_TRUE(mcp::install_mcp_server("other", {}, "user", std::nullopt));
        // The checks are on the file's text and not on parsed values: a reader would show both a
        // kept half and one already replaced as U+FFFD.
        std::string text = slurp(file);
        EXPECT_TRUE(holds(text, state)) << text;
        EXPECT_TRUE(holds(text, "\"a" + l.escape + "\"")) << text;
        EXPECT_TRUE(holds(text, "\"x" + l.escape + "\": {}")) << text;

        // The name the listing gave removes the entry.
        ASSERT_TRUE(mcp::uninstall_mcp_server("x" + listed(l.escape), std::nullopt));
        // For the third kind the name passed in is in small letters while the file has capitals,
        // so the entry goes only if names are compared by what the escapes mean, not by their
        // spelling.
        text = slurp(file);
        EXPECT_FALSE(holds(text, "\"x" + l.escape)) << text;
        EXPECT_TRUE(holds(text, state)) << text;
        EXPECT_EQ(mcp_listing(), R"(mine={"args":["a)" + l.shown + R"("]} other={})");
    }
}

TEST(AgentJson, HookSetUpsAndTheHookListingTakeSettingsJsonWithAHalfPair) {
    for (const auto& l : kLone) {
        SCOPED_TRACE(l.what);
        TempHome home;
        const std::string mine = R"("command": "say )" + l.escape + R"(")";
        const std::string other = R"("lastPrompt": ")" + l.escape + R"( fix")";
        const auto file = home.write(".claude/settings.json", R"({"hooks": {"Stop": [{"hooks": [{"type": "command", )" +
                                                                  mine + R"(}]}]}, )" + other + "}");
        auto hooks = settings::hook_list::get_hooks(std::nullopt);
        ASSERT_TRUE(hooks) << hooks.error();
        ASSERT_EQ(hooks->size(), 1u);
        EXPECT_EQ((*hooks)[0].command, "say " + l.shown);

        auto s = hooks::setup::setup_session_hooks();
        ASSERT_TRUE(s) << s.error();
        s = hooks::setup::setup_statusline();
        ASSERT_TRUE(s) << s.error();
        const std::string text = slurp(file);
        EXPECT_TRUE(holds(text, mine)) << text;
        EXPECT_TRUE(holds(text, other)) << text;
        // The script's name and the new key show that both rewrites took place; without them the
        // two checks above would also pass on a file left as it was.
        EXPECT_TRUE(holds(text, "session-hook.sh")) << text;
        EXPECT_TRUE(holds(text, "\"statusLine\"")) << text;
    }
}

TEST(AgentJson, DirectoriesBesideAHalfPairAreListedAddedAndRemoved) {
    namespace dirs = settings::directories;
    auto listing = [](const std::string& project) {
        std::string out;
        for (const auto& d : dirs::get_directories(project)) out += d.path + " ";
        return out;
    };
    for (const auto& l : kLone) {
        SCOPED_TRACE(l.what);
        TempHome home;
        const std::string project = (home.path() / "proj").string();
        const std::string rule = "\"Bash(" + l.escape + ")\"", note = R"("note": "fix )" + l.escape + "\"";
        // Two keys that show alike, as the runtime tells them apart.
        const std::string keys = R"("k\ud83d": 1, "k\ude00": 2)";
        // The half stands in the list being edited, in its sibling list and in a top-level value,
        // with two more in top-level keys, so an edit that rebuilt one of these from decoded text
        // would show.
        const auto file = home.write("proj/.claude/settings.local.json",
                                     R"({"permissions": {"additionalDirectories": ["/d/x)" + l.escape +
                                         R"(", "/d/y"], "allow": [)" + rule + "]}, " + note + ", " + keys + "}");
        EXPECT_EQ(listing(project), "/d/x" + l.shown + " /d/y ");

        auto s = dirs::add_directory(project, "/d/z");
        ASSERT_TRUE(s) << s.error();
        std::string text = slurp(file);
        EXPECT_TRUE(holds(text, "\"/d/x" + l.escape + "\"")) << text;
        EXPECT_TRUE(holds(text, rule)) << text;
        EXPECT_TRUE(holds(text, note)) << text;
        // Decoded, both keys would be "k" and U+FFFD, the same key twice, and an object can hold
        // just one of them. Finding each with its own number shows that neither replaced the
        // other.
        EXPECT_TRUE(holds(text, R"("k\ud83d": 1)") && holds(text, R"("k\ude00": 2)")) << text;
        EXPECT_EQ(listing(project), "/d/x" + l.shown + " /d/y /d/z ");

        // The path the listing gave removes the entry.
        s = dirs::remove_directory(project, "/d/x" + l.shown);
        ASSERT_TRUE(s) << s.error();
        // The path passed in holds U+FFFD while the file holds the escape, so removal has to
        // compare against the path as shown.
        text = slurp(file);
        EXPECT_FALSE(holds(text, "/d/x")) << text;
        EXPECT_TRUE(holds(text, rule)) << text;
        EXPECT_TRUE(holds(text, note)) << text;
        EXPECT_EQ(listing(project), "/d/y /d/z ");
    }
}

// The agent's other files, each read by the command that shows it.
TEST(AgentJson, TheAgentsOtherFilesWithAHalfPairAreRead) {
    for (const auto& l : kLone) {
        SCOPED_TRACE(l.what);
        TempHome home;
        const std::string e = l.escape, shown = l.shown;
        // The J delimiter is needed because the text itself holds )" after the rule, which would
        // end a plain raw string early.
        home.write(".claude.json",
                   R"({"history": ")" + e + R"J(", "permissions": {"allow": ["Read()J" + e + R"J()"]}})J");
        auto rules = settings::permissions::get_permissions(std::nullopt);
        ASSERT_TRUE(rules) << rules.error();
        ASSERT_FALSE(rules->empty());
        EXPECT_EQ((*rules)[0].name, "Read(" + shown + ")");

        home.write(".claude/settings.json", R"({"note": ")" + e + R"(", "enabledPlugins": {"p@m": true}})");
        home.write(".claude/plugins/installed_plugins.json",
                   R"({"version": 2, "note": ")" + e +
                       R"(", "plugins": {"p@m": [{"scope": "user", "version": "1", "installPath": "/i)" + e +
                       R"(", "installedAt": "t"}]}})");
        auto plugins = settings::plugins::get_plugins(std::nullopt);
        ASSERT_TRUE(plugins) << plugins.error();
        ASSERT_EQ(plugins->size(), 1u);
        EXPECT_EQ((*plugins)[0].path, "/i" + shown);

        auto team = teams::parse_team_config(R"({"name": "t)" + e +
                                             R"(", "members": [{"agentId": "a", "name": "n", "agentType": "x"}]})");
        ASSERT_TRUE(team) << team.error();
        EXPECT_EQ(team->name, "t" + shown);
        auto tasks = teams::read_task_file(R"([{"id": "1", "title": ")" + e + R"(", "status": "open"}])");
        ASSERT_TRUE(tasks) << tasks.error();
        EXPECT_EQ((*tasks)[0].title, shown);
        auto inbox = teams::read_inbox_file(R"([{"from": "a", "text": "hi )" + e + R"("}])");
        ASSERT_TRUE(inbox) << inbox.error();
        EXPECT_EQ((*inbox)[0].text, "hi " + shown);

        home.write(".marnel/session-event.json",
                   R"({"hook_event_name":"Notification","session_id":"s","message":"wait )" + e + "\"}\n");
        auto events = hooks::session_events::read_session_events();
        ASSERT_TRUE(events) << events.error();
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].message, "wait " + shown);

        home.write(".marnel/status-data.json", R"({"model": {"display_name": "m)" + e + R"("}})");
        auto status = hooks::status_data::read_status_data();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["model"]["display_name"], "m" + shown);
    }
}

// Writing is split from checking so that the same files can be checked twice, in the usual way and
// with lines streamed. The rows that check_sessions expects rest on the ids, texts and times in
// write_sessions, so the two have to change together.
class AgentJsonSessions : public fixtures::SessionStoreTest {
protected:
    // A session whose first prompt and last reply hold the half pair, and one whose index entry
    // does, in a folder that only its index ties to the project.
    void write_sessions(const Lone& l) {
        home.file(
            "-work-app", "s1.jsonl",
            {R"({"type":"user","sessionId":"s1","message":{"role":"user","content":"fix )" + l.escape + R"( now"}})",
             R"({"type":"assistant","sessionId":"s1","message":{"role":"assistant","content":)"
             R"([{"type":"text","text":"done )" +
                 l.escape + R"("}]}})"},
            2000);
        home.raw_index("moved", index_text(l));
        home.session("moved", "s2", "plain", 1000);
        home.session("moved", "s3", "plain", 500);
        // Here the recorded path itself holds the half, and the entry list is empty, so no entry
        // could supply the project path expected for s4.
        home.raw_index("cut", R"({"version":1,"originalPath":"/work/b)" + l.escape + R"(","entries":[]})");
        home.session("cut", "s4", "plain", 100);
    }
    // Gives s2 a summary with the half and s3 none. s3 is the entry deleted later, so s2 is the
    // one whose text must survive that rewrite.
    static std::string index_text(const Lone& l) {
        return R"({"version":1,"originalPath":"/work/app","entries":[{"sessionId":"s2","fullPath":"/x/s2.jsonl",)"
               R"("projectPath":"/work/app","summary":"sum )" +
               l.escape + R"("},{"sessionId":"s3","fullPath":"/x/s3.jsonl","projectPath":"/work/app"}]})";
    }
    void check_sessions(const Lone& l) {
        auto rows = sessions::get_sessions("/work/app");
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(fixtures::ids(*rows), (std::vector<std::string>{"s1", "s2", "s3"}));
        // s1 has no summary in an index, so its title is the first prompt; s2 has one, so its
        // title is the summary.
        EXPECT_EQ((*rows)[0].firstPrompt, "fix " + l.shown + " now");
        EXPECT_EQ((*rows)[0].title, "fix " + l.shown + " now");
        EXPECT_EQ((*rows)[1].title, "sum " + l.shown);
        EXPECT_EQ(sessions::read_index_original_path(home.projects() / "moved"), "/work/app");
        // A recorded path holding the half lies under its parent all the same.
        rows = sessions::get_sessions("/work");
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(fixtures::ids(*rows), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
        EXPECT_EQ((*rows)[3].projectPath, "/work/b" + l.shown);

        auto last = sessions::get_last_message("s1");
        ASSERT_TRUE(last) << last.error();
        EXPECT_EQ(*last, "done " + l.shown);

        std::vector<sessions::SessionSearchResult> found;
        ASSERT_TRUE(
            sessions::search_sessions("now", 10, [&](const sessions::SessionSearchResult& r) { found.push_back(r); }));
        ASSERT_EQ(fixtures::ids(found), std::vector<std::string>{"s1"});
        EXPECT_EQ(found[0].lastMessage, "done " + l.shown);
    }
};

TEST_F(AgentJsonSessions, ASessionWithAHalfPairIsListedFoundAndShowsItsLastMessage) {
    for (const auto& l : kLone) {
        SCOPED_TRACE(l.what);
        // One home serves all rounds of the loop, so this also puts back s3 and its index entry,
        // which the round before deleted.
        write_sessions(l);
        check_sessions(l);
        {
            SCOPED_TRACE("every line streamed");
            fixtures::Streamed streamed(1, 7);
            check_sessions(l);
        }
        // Deleting a session rewrites the index; the entry beside it keeps its escape.
        ASSERT_TRUE(sessions::delete_session("s3"));
        // The space after the colon is not in index_text: the rewrite lays the file out anew but
        // keeps the string's own text.
        EXPECT_TRUE(holds(testkit::slurp(home.projects() / "moved" / "sessions-index.json"),
                          R"("summary": "sum )" + l.escape + "\""));
    }
    // The listing script inside a distribution prints the prompt's escapes as they stand.
    auto rows = sessions::parse_wsl_listing(
        R"({"id":"w1","dir":"-p","mtime":5,"original_path":"/p","first_prompt":"fix \ud83d"})"
        "\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].firstPrompt, "fix " + kFFFD);
}

TEST_F(AgentJsonSessions, ASessionWithANumberBeyondADoublesRangeIsListedFoundAndShowsItsLastMessage) {
    // The agent's runtime reads such a number as infinity (or zero); the session stays.
    for (const char* number : {"1e400", "-1E+999", "1e-400", "123456789012345678901234567890"}) {
        // 1e400 and -1E+999 lie past a double's largest value of about 1.8e308, and 1e-400 below
        // its smallest. The 30-digit integer is within a double's range but not its precision, and
        // does not fit a 64-bit integer, which ends near 1.8e19.
        SCOPED_TRACE(number);
        const std::string n = number;
        // In both lines the number comes before the message, so a reader that gave up at it would
        // lose the prompt and the reply.
        home.file(
            "-work-app", "s1.jsonl",
            {R"({"type":"user","sessionId":"s1","cost":)" + n + R"(,"message":{"role":"user","content":"fix now"}})",
             R"({"type":"assistant","sessionId":"s1","usage":{"t":)" + n +
                 R"(},"message":{"role":"assistant","content":[{"type":"text","text":"done"}]}})"},
            2000);
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "every line streamed" : "read whole");
            // An optional lets the guard exist in the second round alone; declared inside the
            // loop, it is gone before the next number is tried.
            std::optional<fixtures::Streamed> every_line;
            if (streamed) every_line.emplace(1, 7);
            auto rows = sessions::get_sessions("/work/app");
            ASSERT_TRUE(rows) << rows.error();
            ASSERT_EQ(fixtures::ids(*rows), std::vector<std::string>{"s1"});
            EXPECT_EQ((*rows)[0].firstPrompt, "fix now");
            auto last = sessions::get_last_message("s1");
            ASSERT_TRUE(last) << last.error();
            EXPECT_EQ(*last, "done");
            std::vector<sessions::SessionSearchResult> found;
            ASSERT_TRUE(sessions::search_sessions("now", 10,
                                                  [&](const sessions::SessionSearchResult& r) { found.push_back(r); }));
            ASSERT_EQ(fixtures::ids(found), std::vector<std::string>{"s1"});
            EXPECT_EQ(found[0].lastMessage, "done");
        }
    }
}

}  // namespace
