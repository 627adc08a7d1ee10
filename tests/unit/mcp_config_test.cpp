/*
 * Checks how MCP server settings are read from config files, merged into a listing, and turned
 * into the JSON entry for a server. The file-based tests write JSON under a fresh TempHome and
 * compare a one-line text of the result, so order, scope and content are checked together. The
 * remaining tests work in memory: one builds settings and serialises them in both command forms,
 * the other decodes settings from JSON and serialises them again to show what was understood.
 */
#include "commands/mcp/config.hpp"

#include <gtest/gtest.h>

#include "test_home.hpp"

using namespace marnel;
using namespace marnel::mcp;
using testkit::TempHome;

namespace {

// The listing as "scope:name=config" items in name order.
std::string listing(const std::optional<std::string>& project) {
    // A failure is folded into the returned text with an "error: " prefix, so callers compare
    // success and failure alike with one string check.
    auto r = get_mcp_servers(project);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& s : *r) {
        // Holds for every server listed, whichever file it came from, so the status is checked
        // here and left out of the text.
        EXPECT_EQ(s.status, "connected");
        out += (out.empty() ? "" : " ") + s.scope + ":" + s.name + "=" + s.config.dump();
    }
    return out;
}

}  // namespace

TEST(McpServerMap, ReadsOnlyAStrictTopLevelServerObject) {
    TempHome home;
    struct Case {
        const char* what;
        std::string text;
        std::string want;
    };
    // Each `want` is "name=config" items joined by spaces, and an empty one means no servers.
    // Malformed text, such as a comment, a trailing comma or a byte-order mark, also expects an
    // empty map. An array counts only with exactly one element: `[{"b":{}}]` gives b, while adding
    // a second element gives nothing.
    const std::vector<Case> cases = {
        {"no mcpServers", R"({"numStartups":3,"projects":{"/p":{"mcpServers":{"hidden":{}}}}})", ""},
        {"empty servers", R"({"mcpServers":{}})", ""},
        {"servers null", R"({"mcpServers":null})", ""},
        {"servers an array", R"({"mcpServers":[{"a":1}]})", ""},
        {"servers twice", R"({"mcpServers":{"a":{}},"mcpServers":{"b":{}}})", ""},
        {"a comment", "{\"mcpServers\":{\"a\":{}} // note\n}", ""},
        {"a trailing comma", R"({"mcpServers":{"a":{}},})", ""},
        {"a byte-order mark", "\xEF\xBB\xBF{\"mcpServers\":{\"a\":{}}}", ""},
        {"two values", R"({"mcpServers":{"a":{}}} {})", ""},
        {"not UTF-8", "{\"mcpServers\":{\"a\xFF\":{}}}", ""},
        {"a name twice: the later entry", R"({"mcpServers":{"a":{"command":"old"},"a":{"command":"new"}}})",
         R"(a={"command":"new"})"},
        {"entries of any kind, unknown members kept",
         R"({"x":[1,2],"mcpServers":{"s":"text","n":5,"o":{"command":"c","weird":{"deep":[true,null]},"n":1.5}}})",
         R"(n=5 o={"command":"c","n":1.5,"weird":{"deep":[true,null]}} s="text")"},
        {"names differing in case", R"({"mcpServers":{"A":{},"a":{}}})", "A={} a={}"},
        {"array form of one", R"([{"b":{}}])", "b={}"},
        {"array form empty", "[]", ""},
        {"array form of two", R"([{"b":{}},1])", ""},
        {"a number beyond range elsewhere", R"({"projects":{"/p":{"cost":1e400}},"mcpServers":{"a":{}},"n":-1E+999})",
         "a={}"},
        {"a number beyond range in an entry", R"({"mcpServers":{"a":{"timeout":1e400,"tiny":1e-400}}})",
         R"(a={"timeout":null,"tiny":0.0})"},
    };
    for (const auto& c : cases) {
        auto path = home.write("f.json", c.text);
        std::string got;
        auto servers = read_mcp_server_map(path);
        // Even unparsable text must give a successful result; ASSERT also keeps the loop below
        // from dereferencing a failed one.
        ASSERT_TRUE(servers) << c.what << ": " << servers.error();
        // The map is walked in byte order of names, not file order: s, n, o in the text come out
        // as n, o, s, and "A" comes before "a".
        for (const auto& [name, entry] : *servers) got += (got.empty() ? "" : " ") + name + "=" + entry.dump();
        EXPECT_EQ(got, c.want) << c.what;
    }
    EXPECT_TRUE(read_mcp_server_map(home.path() / "missing.json")->empty());
    EXPECT_TRUE(read_mcp_server_map(home.path())->empty());  // a folder
}

TEST(McpListing, BothFilesWithScopesAndTheProjectWinning) {
    TempHome home;
    EXPECT_EQ(listing(std::nullopt), "");  // nothing at all is not an error
    home.write(".claude.json", R"({"mcpServers":{"shared":{"command":"user"},"mine":{"url":"u"}}})");
    home.write("proj/.mcp.json", R"({"mcpServers":{"shared":{"command":"project"},"team":"not an object"}})");
    const std::string proj = (home.path() / "proj").string();
    EXPECT_EQ(listing(std::nullopt), R"(user:mine={"url":"u"} user:shared={"command":"user"})");
    // Both files define "shared", and the project's entry replaces the user's, scope included. The
    // merged list is still in name order, and the string given for "team" is listed as an empty
    // object.
    EXPECT_EQ(listing(proj), R"(user:mine={"url":"u"} project:shared={"command":"project"} project:team={})");
    // A project folder without a .mcp.json lists the same as no project at all.
    EXPECT_EQ(listing((home.path() / "elsewhere").string()), R"(user:mine={"url":"u"} user:shared={"command":"user"})");

    // A broken user file still lets the project's servers through.
    home.write(".claude.json", "{\"mcpServers\":{\"mine\":{}},}");
    // The trailing comma voids the whole user file, so "mine" disappears, yet the call succeeds
    // with the project's servers.
    EXPECT_EQ(listing(proj), R"(project:shared={"command":"project"} project:team={})");
}

// Install and removal keep such a number as its text; the listing sees the servers beside it.
TEST(McpListing, ANumberBeyondRangeHidesNoServer) {
    TempHome home;
    home.write(".claude.json", R"({"projects":{"/p":{"lastCost":1e400}},"mcpServers":{"mine":{"command":"c"}}})");
    EXPECT_EQ(listing(std::nullopt), R"(user:mine={"command":"c"})");
    MCPServerConfig other;
    other.url = "http://127.0.0.1:1/";
    // Installing rewrites the user file that already holds 1e400, so the checks below cover both
    // the servers and the unrelated number after a write.
    ASSERT_TRUE(install_mcp_server("other", other, "user", std::nullopt));
    EXPECT_EQ(listing(std::nullopt), R"(user:mine={"command":"c"} user:other={"url":"http://127.0.0.1:1/"})");
    const std::string text = testkit::slurp(home.path() / ".claude.json");
    // The file was written without a space after the colon; finding one here shows the text was
    // laid out anew while the number kept its spelling.
    EXPECT_NE(text.find("\"lastCost\": 1e400"), std::string::npos) << text;
}

TEST(McpListing, NoHomeIsTheOnlyError) {
    TempHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(listing(std::nullopt), "error: Could not find home directory");
}

TEST(McpServerEntry, CommandWrittenThroughCmdOrAsGiven) {
    // An argument left as nullopt is a setting that is not given and must not appear in the entry.
    // The environment is always set, but an empty one is left out as well.
    auto cfg = [](std::optional<std::string> cmd, std::optional<std::vector<std::string>> args,
                  std::map<std::string, std::string> env = {}, std::optional<std::string> type = {},
                  std::optional<std::string> url = {}) {
        MCPServerConfig c;
        c.command = std::move(cmd);
        c.args = std::move(args);
        c.env = EnvMap{std::move(env)};
        c.type = std::move(type);
        c.url = std::move(url);
        return c;
    };
    using V = std::vector<std::string>;
    struct Case {
        MCPServerConfig config;
        std::string through_cmd, as_given;
    };
    // Through cmd, the command becomes "cmd" and the arguments gain "/c" and the original command
    // in front: npx with -y pkg turns into /c npx -y pkg. A command that is already "cmd" is
    // wrapped again. As given, missing arguments stay absent while an empty list is written as [].
    // With no command, both forms agree.
    const std::vector<Case> cases = {
        {cfg("npx", V{"-y", "pkg"}), R"({"args":["/c","npx","-y","pkg"],"command":"cmd"})",
         R"({"args":["-y","pkg"],"command":"npx"})"},
        {cfg("npx", std::nullopt), R"({"args":["/c","npx"],"command":"cmd"})", R"({"command":"npx"})"},
        {cfg("npx", V{}), R"({"args":["/c","npx"],"command":"cmd"})", R"({"args":[],"command":"npx"})"},
        {cfg("cmd", V{"/c", "x"}), R"({"args":["/c","cmd","/c","x"],"command":"cmd"})",
         R"({"args":["/c","x"],"command":"cmd"})"},
        {cfg(std::nullopt, V{"a"}), R"({"args":["a"]})", R"({"args":["a"]})"},
        {cfg(std::nullopt, std::nullopt, {}, "http", "https://x"), R"({"type":"http","url":"https://x"})",
         R"({"type":"http","url":"https://x"})"},
        {cfg("c", std::nullopt, {{"B", "2"}, {"A", ""}}),
         R"({"args":["/c","c"],"command":"cmd","env":{"A":"","B":"2"}})", R"({"command":"c","env":{"A":"","B":"2"}})"},
        {cfg(std::nullopt, std::nullopt, {}), "{}", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server_entry(c.config, CommandForm::ThroughCmd).dump(), c.through_cmd);
        EXPECT_EQ(server_entry(c.config, CommandForm::AsGiven).dump(), c.as_given);
    }
}

TEST(McpServerConfigRecord, ReadFromTheCallsValue) {
    struct Case {
        const char* json;
        std::string want;  // the entry as given, or a part of the error
    };
    // Settings may come as an object, where null equals absent and unknown members are ignored, or
    // as an array of exactly five in the order command, args, env, url, type. Four or six elements
    // are errors.
    const std::vector<Case> cases = {
        {"{}", "{}"},
        {R"({"command":null,"args":null,"env":null,"url":null,"type":null,"other":1})", "{}"},
        {R"({"command":"c","args":["a"],"env":{"K":"v"},"url":"u","type":"t"})",
         R"({"args":["a"],"command":"c","env":{"K":"v"},"type":"t","url":"u"})"},
        {"[null,null,null,null,null]", "{}"},
        {R"(["c",["a"],{},null,"stdio"])", R"({"args":["a"],"command":"c","type":"stdio"})"},
        {"[null,null,null,null]", "invalid length 4"},
        {"[null,null,null,null,null,null]", "expected fewer elements"},
        {R"({"args":"a"})", "invalid type: string"},
        {R"({"args":["a",1]})", "invalid type: integer `1`"},
        {R"({"env":{"K":5}})", "invalid type: integer `5`"},
        {R"({"command":5})", "invalid type: integer `5`"},
        {"\"npx\"", "invalid type: string"},
    };
    for (const auto& c : cases) {
        auto r = rec::from_value<MCPServerConfig>(json::Value::parse(c.json));
        std::string got = r ? server_entry(*r, CommandForm::AsGiven).dump() : r.error();
        // A substring match, because the error cases name only a part of the message.
        EXPECT_NE(got.find(c.want), std::string::npos) << c.json << " → " << got;
    }
}
