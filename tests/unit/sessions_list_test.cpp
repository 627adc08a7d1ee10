// get_sessions: folder matching, titles, sorting and the cut to 50, and the WSL listing.
#include <gtest/gtest.h>

#include <set>

#include "commands/home/claude_home.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/settings/hook_list.hpp"
#include "platform/wsl.hpp"
#include "sessions_fixture.hpp"

using namespace marnel;
using namespace marnel::sessions;
using namespace marnel::fixtures;

namespace {

// Google Test builds a new fixture for each test, so the sessions one test writes under its temp
// HOME are not there for the next.
class ListTest : public SessionStoreTest {};

// Compares rows where their order is not the point. A set also folds repeats, so a session listed
// twice looks the same as one listed once; tests that care about order or count use ids() or the
// size.
std::set<std::string> id_set(const std::vector<SessionSummary>& rows) {
    auto v = ids(rows);
    return {v.begin(), v.end()};
}

// Three parts share one store: which folders belong to a project, a recorded path that leads out
// of the project through a link, and the project path each row reports.
TEST_F(ListTest, FolderMatching) {
    // Each folder holds one session named after the folder's case.
    struct Folder {
        const char* name;
        // With no value the folder gets no index, so its name is all there is to match. The "by-"
        // names and "trailing" fit no project queried here, so those folders match through the
        // recorded path alone.
        std::optional<std::string> original;
        const char* id;
    } folders[] = {
        {"by-original", "C:\\work\\app", "original"}, {"by-original-sub", "C:/work/app/sub", "sub"},
        {"C--work-app", std::nullopt, "encoded"},     {"C--work-app-old", std::nullopt, "prefix"},
        {"C--work-app2", std::nullopt, "other-name"}, {"by-original-2", "C:/work/app2", "other-original"},
        {"-home-me-app", std::nullopt, "decoded"},    {"trailing", "C:/work/app/", "trailing"},
    };
    // The whole set is in place before the first query, so each case also checks that the other
    // folders stay out.
    for (const auto& f : folders) {
        if (f.original) home.index(f.name, *f.original, Json::array());
        home.session(f.name, f.id, std::string("prompt of ") + f.id);
    }
    // A match must end at a path boundary: for C:/work/app the name C--work-app-old counts as a
    // folder below it, while C--work-app2 does not. It also runs downwards only, so asking for
    // .../app/sub leaves out the session recorded at .../app. A null project means no filter,
    // which is not the same as an empty one.
    struct Case {
        std::optional<std::string> project;
        std::set<std::string> expect;
    } cases[] = {
        {"C:\\work\\app", {"original", "sub", "encoded", "prefix", "trailing"}},
        {"C:/work/app/", {"original", "sub", "encoded", "prefix", "trailing"}},
        {"C:/work/app/sub", {"sub"}},
        {"/home/me/app", {"decoded"}},
        {"/home/me", {"decoded"}},
        {"", {"decoded"}},  // empty: recorded paths beginning with "/" and names beginning with "-"
        {std::nullopt, {"original", "sub", "encoded", "prefix", "other-name", "other-original", "decoded", "trailing"}},
    };
    for (const auto& c : cases) {
        auto rows = get_sessions(c.project);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(id_set(*rows), c.expect) << (c.project ? *c.project : "null");
    }
    // A recorded path under the project that is a link to elsewhere fails the check of its normal form.
    fs::create_directories(home_dir() / "proj" / "real");
    // The target has to exist for the link to resolve. It lies outside proj, so the recorded text
    // proj/link looks like a subfolder while the resolved path is not one.
    fs::create_directories(home_dir() / "elsewhere");
    fs::create_directory_symlink(home_dir() / "elsewhere", home_dir() / "proj" / "link");
    std::string proj = home_dir().string() + "/proj";
    // The counterpart of the link: an ordinary existing subfolder, which shows that the check
    // rejects the link and not every path found on disk.
    home.index("by-real", proj + "/real", Json::array());
    home.session("by-real", "real", "p");
    home.index("by-link", proj + "/link", Json::array());
    home.session("by-link", "link", "p");
    EXPECT_EQ(id_set(*get_sessions(proj)), (std::set<std::string>{"real"}));

    auto rows = get_sessions(std::string("C:/work/app"));
    // Indexing the map with an id that was not listed gives an empty string, so a missing row
    // fails its comparison below instead of ending the test.
    std::map<std::string, std::string> paths;
    for (const auto& r : *rows) paths[r.id] = r.projectPath;
    // Recorded with backslashes, reported with forward slashes. The two rows after it have no
    // index, so their paths are decoded from the folder name: in C--work-app-old the "--" gives
    // ":/" and each later "-" a "/", which makes C:/work/app/old.
    EXPECT_EQ(paths["original"], "C:/work/app");
    EXPECT_EQ(paths["encoded"], "C:/work/app");
    EXPECT_EQ(paths["prefix"], "C:/work/app/old");
}

// A title is the index entry's summary, else its first prompt cut short, else "Untitled session".
// The transcript is asked for a prompt only when the session has no index entry.
TEST_F(ListTest, TitlesAndCounts) {
    // Longer than a title may be: 60 characters are cut to 47 plus "...", 50 in all, while
    // firstPrompt keeps all 60.
    const std::string long60(60, 'p');
    home.index("-p", "/p",
               Json::array({index_entry("sum", "Fix login", long60, 7), index_entry("first", std::nullopt, long60),
                            index_entry("none", std::nullopt, std::nullopt), index_entry("empty", "", "x")}));
    // Each of these transcripts holds a prompt that differs from its index entry, so a value taken
    // from the wrong source would show up in the checks.
    for (const char* id : {"sum", "first", "none", "empty"}) home.session("-p", id, "transcript prompt");
    home.session("-p", "noentry", long60);
    // This file and the four entries after it must give no row: no prompt and no index entry, an
    // agent- name, an extension in capitals, no session id, and a folder named like a transcript.
    home.file("-p", "noprompt.jsonl", {R"({"sessionId":"x","type":"assistant"})"});
    home.file("-p", "agent-1.jsonl", {line::user("a", "agent")});
    home.file("-p", "upper.JSONL", {line::user("a", "upper")});
    home.file("-p", "nosid.jsonl", {R"({"type":"user","message":{"content":"no id"}})"});
    fs::create_directories(home.projects() / "-p" / "dir.jsonl");

    auto rows = get_sessions(std::string("/p"));
    ASSERT_TRUE(rows) << rows.error();
    std::map<std::string, SessionSummary> by_id;
    for (const auto& r : *rows) by_id[r.id] = r;
    EXPECT_EQ(id_set(*rows), (std::set<std::string>{"sum", "first", "none", "empty", "noentry"}));
    EXPECT_EQ(by_id["sum"].title, "Fix login");
    EXPECT_EQ(by_id["sum"].firstPrompt, long60);
    EXPECT_EQ(by_id["sum"].messageCount, 7u);
    EXPECT_EQ(by_id["first"].title, std::string(47, 'p') + "...");
    // The transcript does have a prompt, but the entry without one wins, so the title falls to the
    // fixed text and firstPrompt stays empty.
    EXPECT_EQ(by_id["none"].title, "Untitled session");
    EXPECT_EQ(by_id["none"].firstPrompt, std::nullopt);
    // An empty summary still counts as a summary: the title is empty and does not fall back to the
    // prompt "x".
    EXPECT_EQ(by_id["empty"].title, "");
    EXPECT_EQ(by_id["noentry"].title, std::string(47, 'p') + "...");
    EXPECT_EQ(by_id["noentry"].firstPrompt, long60);
    // The count comes from the index entry alone; messages in the transcript are not counted in
    // its place.
    EXPECT_EQ(by_id["noentry"].messageCount, std::nullopt);

    // Pins the answer's key order, and that absent values are written as null and not left out.
    // The time is copied from the row, so only its place is checked here.
    EXPECT_EQ(json::compact(rec::to_ordered(by_id["none"])),
              R"({"id":"none","title":"Untitled session","updatedAt":")" + by_id["none"].updatedAt +
                  R"(","projectPath":"/p","messageCount":null,"firstPrompt":null})");
}

// 63 sessions go in and 50 come out: the two ties, then s59 down to s12, which is 48 more. The
// session at time 0 is the oldest and falls behind the cut.
TEST_F(ListTest, NewestFiftyWithStableTies) {
    for (int i = 0; i < 60; ++i) home.session("-p", "s" + std::to_string(i), "p", 1700000000 + i);
    // Two sessions of one second: the walk's order decides.
    home.session("-p", "tie-a", "p", 1800000000);
    home.session("-p", "tie-b", "p", 1800000000);
    home.session("-p", "epoch", "p", 0);
    auto rows = get_sessions(std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 50u);
    // Directory order is not specified, so the expected order of the ties is read from the folder
    // itself. This holds only while the listing walks the folder in the same order and its sort
    // leaves equal times as they were.
    std::vector<std::string> walk;
    for (const auto& e : fs::directory_iterator(home.projects() / "-p"))
        if (e.path().stem().string().rfind("tie-", 0) == 0) walk.push_back(e.path().stem().string());
    EXPECT_EQ((std::vector<std::string>{(*rows)[0].id, (*rows)[1].id}), walk);
    EXPECT_EQ((*rows)[2].id, "s59");
    EXPECT_EQ((*rows)[49].id, "s12");
    // s59 was given 1700000000 + 59 seconds; the answer is in UTC with milliseconds always
    // written.
    EXPECT_EQ((*rows)[2].updatedAt, "2023-11-14T22:14:19.000Z");
    home.folder("-q");
    // Alone in its folder, a session at time 0 escapes the cut, which shows that zero is formatted
    // as a real time and not taken for a missing one.
    home.session("-q", "old", "p", 0);
    rows = get_sessions(std::string("/q"));
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].updatedAt, "1970-01-01T00:00:00.000Z");
}

// Usable forms include escapes, backslashes and an array giving the fields by position. An index
// is dropped whole for a repeated key (even with equal values), a missing entries list, one
// incomplete entry, a missing closing brace or a byte that is not UTF-8. "/wanted" is read well
// but is another path.
TEST_F(ListTest, IndexTextsDecideTheRecordedPath) {
    // Folder names that never match "/want": only the index can make a folder belong to it, and
    // only a usable one.
    struct Case {
        const char* folder;
        std::string index;
        bool listed;
    } cases[] = {
        {"x-plain", R"({"version":1,"entries":[],"originalPath":"/want"})", true},
        {"x-escaped", R"({"version":1,"originalPath":"\/w\u0061nt","entries":[]})", true},
        {"x-backslashes", R"({"version":1,"entries":[],"originalPath":"\\want\\sub"})", true},
        {"x-array", R"([1,[],"/want"])", true},
        {"x-other", R"({"version":1,"entries":[],"originalPath":"/wanted"})", false},
        {"x-twice", R"({"version":1,"entries":[],"originalPath":"/want","originalPath":"/want"})", false},
        {"x-no-entries", R"({"version":1,"originalPath":"/want"})", false},
        {"x-bad-entry", R"({"version":1,"entries":[{"sessionId":"s"}],"originalPath":"/want"})", false},
        {"x-not-json", R"({"version":1,"entries":[],"originalPath":"/want")", false},
        {"x-not-utf8", "{\"version\":1,\"entries\":[],\"originalPath\":\"/want\",\"x\":\"\xff\"}", false},
    };
    for (const auto& c : cases) {
        home.raw_index(c.folder, c.index);
        // The session is named after its folder, so the expected ids are simply the names of the
        // folders marked as listed.
        home.session(c.folder, c.folder, "p");
    }
    std::set<std::string> expect;
    for (const auto& c : cases)
        if (c.listed) expect.insert(c.folder);
    auto rows = get_sessions(std::string("/want"));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(id_set(*rows), expect);
}

TEST_F(ListTest, NonSessionsAmongTheNewestDoNotTakeRows) {
    // The newest files make no row (no session id, or neither an index entry nor a prompt); the
    // fifty rows still come from the sessions behind them, in order, across folders.
    for (int i = 0; i < 8; ++i) {
        // These 16 files are newer than every real session. Were the cut to 50 made on files
        // before they are read, only 34 rows would be left.
        set_mtime(
            home.file("-a", "nosid" + std::to_string(i) + ".jsonl", {R"({"type":"user","message":{"content":"x"}})"}),
            1900000000 + i);
        set_mtime(
            home.file("-b", "noprompt" + std::to_string(i) + ".jsonl", {R"({"sessionId":"x","type":"assistant"})"}),
            1900000000 + i);
    }
    // Odd numbers go to -a and even ones to -b, so neighbours in time lie in different folders and
    // the result is right only if the sort spans both.
    for (int i = 0; i < 60; ++i) home.session(i % 2 ? "-a" : "-b", "s" + std::to_string(i), "p", 1700000000 + i);
    auto rows = get_sessions(std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ((*rows)[k].id, "s" + std::to_string(59 - k));
    EXPECT_EQ((*rows)[0].projectPath, "/a");
    EXPECT_EQ((*rows)[1].projectPath, "/b");
}

// A projects folder that does not exist is an empty list; one that exists but cannot be read is an
// error.
TEST_F(ListTest, MissingOrUnlistableProjects) {
    fs::remove_all(home.projects());
    auto rows = get_sessions(std::nullopt);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    // Root passes permission checks, so the listing would succeed and this half could not be
    // tested.
    if (::geteuid() != 0) {
        fs::create_directories(home.projects());
        fs::permissions(home.projects(), fs::perms::none);
        rows = get_sessions(std::nullopt);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), "Permission denied (os error 13)");
    }
}

// One JSON object per line, parsed from plain text without a distribution. A blank line and the
// line whose prompt never closes its quote are skipped without losing their neighbours, and a line
// ending in \r\n is read like the rest.
TEST(WslListing, ParsesTheScriptsLines) {
    std::string p120(120, 'q');
    std::string out =
        R"({"id":"a1","dir":"-home-me-my-app","mtime":5,"original_path":"","first_prompt":"hello \"x"})"
        "\n"
        R"({"id":"a2","dir":"-home-me-app","mtime":7,"original_path":"/home/me/app","first_prompt":")" +
        p120 + "\"}\r\n" +
        R"({"id":"abcdefghijk","dir":"","mtime":-3,"original_path":"","first_prompt":""})"
        "\n"
        "   \n"
        R"({"id":"broken","dir":"d","mtime":1,"original_path":"","first_prompt":"say \"})"
        "\n"
        "{\"id\":\"bytes\xff\",\"dir\":\"d\",\"mtime\":1.5,\"original_path\":\"\",\"first_prompt\":\"\"}\n";
    auto rows = parse_wsl_listing(out);
    // Rows keep the order of the text: a1 with time 5 stays ahead of a2 with time 7, so no sorting
    // happens here. The invalid byte in the last id becomes U+FFFD and does not cost the row.
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"a1", "a2", "abcdefghijk", "bytes\xEF\xBF\xBD"}));
    // Decoding a folder name turns every dash into a slash, so a real my-app comes out as my/app.
    // A name alone cannot tell the two apart.
    EXPECT_EQ(rows[0].projectPath, "/home/me/my/app");
    EXPECT_EQ(rows[0].firstPrompt, "hello \"x");
    EXPECT_EQ(rows[0].sort_key, 5u);
    EXPECT_EQ(rows[1].projectPath, "/home/me/app");
    EXPECT_EQ(rows[1].title, std::string(47, 'q') + "...");
    EXPECT_EQ(rows[1].firstPrompt, p120);
    // With no prompt, a row from the script is titled by the first eight characters of its id, not
    // "Untitled session" as in the walk.
    EXPECT_EQ(rows[2].title, "abcdefgh");
    EXPECT_EQ(rows[2].firstPrompt, std::nullopt);
    EXPECT_EQ(rows[2].projectPath, "");
    // The key is unsigned, so the time of -3 becomes 0; the fractional 1.5 of the next row does
    // too.
    EXPECT_EQ(rows[2].sort_key, 0u);
    EXPECT_EQ(rows[3].sort_key, 0u);
    EXPECT_EQ(rows[0].messageCount, std::nullopt);
}

// The fixture's destructor resets only the time limit. A test that points wsl_share_root at the
// temp share has to set it back itself, or later tests in the process would see it.
class WslTest : public SessionStoreTest {};

// The filter has to come before the cut: cutting these 69 rows first would keep 50 of the other
// project and none of the one asked for.
TEST(WslListing, ProjectRowsThenTheCut) {
    // 55 newer rows of another project, then 10 of the project: the project's still come back.
    std::vector<SessionSummary> rows;
    // Only the id and the project path are filled in, as the filter is judged by those; the rest
    // keeps its defaults.
    auto row = [](const std::string& id, const std::string& project) {
        SessionSummary r;
        r.id = id;
        r.projectPath = project;
        return r;
    };
    for (int i = 0; i < 55; ++i) rows.push_back(row("other" + std::to_string(i), "/home/me/other"));
    for (int i = 0; i < 10; ++i) rows.push_back(row("mine" + std::to_string(i), "/home/me/app"));
    rows.push_back(row("sub", "/home/me/app/sub"));
    rows.push_back(row("sibling", "/home/me/app2"));
    // The C: drive as seen from inside WSL. A query for C:\work must find this row as well as the
    // one that carries the Windows form unchanged.
    rows.push_back(row("win", "/mnt/c/work"));
    rows.push_back(row("as-passed", "C:\\work"));
    // Ten "mine" rows plus the subfolder; app2 shares the prefix but not the path boundary. The
    // next check finds "sub" last, so the input order is kept.
    EXPECT_EQ(keep_project_rows(rows, std::string("/home/me/app")).size(), 11u);
    EXPECT_EQ(keep_project_rows(rows, std::string("/home/me/app"))[10].id, "sub");
    EXPECT_EQ(keep_project_rows(rows, std::nullopt).size(), 50u);
    EXPECT_EQ(ids(keep_project_rows(rows, std::string("C:\\work"))), (std::vector<std::string>{"win", "as-passed"}));
    EXPECT_TRUE(keep_project_rows(rows, std::string("/home/me/none")).empty());
}

// The listing script runs a dozen programs per transcript: keep the distribution small.
TEST_F(WslTest, ScriptRowsFromTheDistribution) {
    // From here `wsl` is the home inside the distribution, while the fixture's `home` stays the
    // profile's.
    ClaudeHome wsl = wsl_mode();
    wsl.index("-home-me-app", "/home/me/app", Json::array());  // indented: the script misses it
    wsl.session("-home-me-app", "mine0", "my prompt", 1000);
    wsl.session("-home-me-app", "mine1", "my prompt", 1001);
    // Written compactly, on one line, unlike the index above.
    wsl.raw_index("-mnt-c-work", R"({"originalPath":"/mnt/c/work","version":1,"entries":[]})");
    wsl.session("-mnt-c-work", "win", "w", 9999);
    wsl.file("-home-me-app", "agent-x.jsonl", {line::user("a", "agent")});
    wsl.file("-home-me-app", "nosid.jsonl", {R"({"type":"user"})"});
    home.session("-home-me-app", "windows-side", "never read in WSL mode");

    auto all = list_wsl_projects();
    ASSERT_TRUE(all) << all.error();
    // Newest first by file time: 9999, 1001, 1000. The agent file and the one without a session id
    // give no row.
    ASSERT_EQ(ids(*all), (std::vector<std::string>{"win", "mine1", "mine0"}));
    EXPECT_EQ((*all)[1].title, "my prompt");
    EXPECT_EQ((*all)[1].projectPath, "/home/me/app");
    EXPECT_EQ((*all)[1].updatedAt, "1970-01-01T00:16:41.000Z");

    EXPECT_EQ(ids(*get_sessions(std::string("/home/me/app"))), (std::vector<std::string>{"mine1", "mine0"}));
    EXPECT_EQ(ids(*get_sessions(std::string("C:\\work"))), (std::vector<std::string>{"win"}));
    // Rows, none of the project: the empty list, without a walk.
    EXPECT_TRUE(get_sessions(std::string("/home/me/none"))->empty());
}

// A listing that fails and one that succeeds with no rows both lead to the walk. What differs is
// the folder walked: the profile's when the WSL home lookup fails too, else the distribution's.
TEST_F(WslTest, FailingOrEmptyListingFallsBackToTheWalk) {
    ClaudeHome wsl = wsl_mode();
    // The walk uses ordinary file paths, so the share must point at the temp folder where wsl_mode
    // put the distribution.
    platform::seams().wsl_share_root = wsl_share_root();
    // The script's text search misses an escaped key that the session-file test reads.
    wsl.file("-home-me-app", "escaped.jsonl", {R"({"session\u0049d":1,"type":"user","message":{"content":"p"}})"});
    home.session("-home-me-app", "windows-side", "p", 100);
    {
        ScopedEnv fail("MARNEL_WSL_FAIL", "1");  // the listing fails, and so does the WSL home lookup
        EXPECT_EQ(ids(*get_sessions(std::string("/home/me/app"))), (std::vector<std::string>{"windows-side"}));
    }
    // The variable is gone with the block above, so the script runs again and answers with success
    // and no rows.
    auto listed = list_wsl_projects();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
    // The walk reads the distribution's files through the share.
    EXPECT_EQ(ids(*get_sessions(std::string("/home/me/app"))), (std::vector<std::string>{"escaped"}));
    platform::seams().wsl_share_root = "//wsl.localhost";
}

// The distribution's .claude is the agent's home when something is there, a file as well as a
// folder; while the agent inside has made none, the profile's is.
TEST_F(WslTest, TheDistributionsClaudeHomeOnlyWhenItIsThere) {
    ClaudeHome wsl = wsl_mode();
    platform::seams().wsl_share_root = wsl_share_root();
    const fs::path profile = home.claude();
    // Folds an error into the text, so a failed lookup shows its reason in the comparison. It
    // resolves anew on each call, and the checks below rely on the answer following the disk at
    // once.
    auto resolved = [] {
        auto r = home::resolve_claude_home();
        return r ? r->string() : "error: " + r.error();
    };
    EXPECT_EQ(resolved(), (wsl_share_root() / "Ubuntu/home/me/.claude").string());
    fs::remove_all(wsl.claude());
    EXPECT_EQ(resolved(), profile.string());
    write_bytes(wsl.claude(), "");
    EXPECT_EQ(resolved(), (wsl_share_root() / "Ubuntu/home/me/.claude").string());
    platform::seams().wsl_share_root = "//wsl.localhost";
}

// Without a .claude in the distribution yet, the sessions and hooks are the profile's.
TEST_F(WslTest, ADistributionWithoutClaudeHomeShowsTheProfilesSide) {
    ClaudeHome wsl = wsl_mode();
    fs::remove_all(wsl.claude());
    platform::seams().wsl_share_root = wsl_share_root();
    home.session("-home-me-app", "windows-side", "p", 100);
    write_bytes(home.claude() / "settings.json",
                R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"say windows"}]}]}})");
    auto sessions = get_sessions(std::nullopt);
    auto hooks = settings::hook_list::get_hooks(std::nullopt);
    // Set back before the first ASSERT, since a failing one returns from the test at once. Both
    // answers are already held by then.
    platform::seams().wsl_share_root = "//wsl.localhost";
    ASSERT_TRUE(sessions) << sessions.error();
    EXPECT_EQ(ids(*sessions), (std::vector<std::string>{"windows-side"}));
    ASSERT_TRUE(hooks) << hooks.error();
    ASSERT_EQ(hooks->size(), 1u);
    EXPECT_EQ(hooks->front().command, "say windows");
}

TEST_F(WslTest, NoDistributionConfigured) {
    // Leaves wslDistro out of shell.json. The returned home is not needed, as nothing is written
    // to the distribution.
    wsl_mode("Ubuntu", false);
    auto r = list_wsl_projects();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No WSL distro configured");
    // list_wsl_projects reports the missing setting as an error, but get_sessions does not pass it
    // on and lists the profile's sessions.
    home.session("-home-me-app", "windows-side", "p");
    EXPECT_EQ(ids(*get_sessions(std::string("/home/me/app"))), (std::vector<std::string>{"windows-side"}));
}

}  // namespace
