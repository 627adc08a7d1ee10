/*
 * Exercises install_mcp_server, uninstall_mcp_server and get_mcp_servers against real files in a
 * throwaway home folder. A test puts a config file in place, or leaves it out, calls one of these
 * functions and compares the resulting text with an exact string. User scope works on
 * ~/.claude.json, project scope on .mcp.json in the project folder, and uninstalling looks in the
 * project file first. The expected texts fix the output form: two-space indent, sorted keys,
 * numbers in their original digits, no final newline. Several tests carry one home from step to
 * step, so the order of their statements matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/mcp/config.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::mcp;
using testkit::slurp;
using testkit::TempHome;

namespace {

// A config that does not convert is recorded as a failure with its text, but the test goes on with
// a default config, because EXPECT does not stop it and the function still has to return
// something.
MCPServerConfig config_of(const char* json_text) {
    auto r = rec::from_value<MCPServerConfig>(json::Value::parse(json_text));
    EXPECT_TRUE(r) << json_text;
    return r ? *r : MCPServerConfig{};
}

// The mask drops the file-type bits and keeps the permission bits with setuid, setgid and sticky.
// The struct starts zeroed, so for a path that cannot be read the answer is 0, which equals
// neither 0600 nor 0644 and fails the comparison.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

const char* kNpx = R"({"command":"npx","args":["-y","pkg@latest"],"env":{"KEY":"v"}})";
// kNpx as it appears once written: keys sorted, so args comes before command. The indentation is
// that of an entry directly under mcpServers, and the first brace has none because it follows the
// key on the same line.
const char* kNpxEntry =
    "{\n      \"args\": [\n        \"-y\",\n        \"pkg@latest\"\n      ],\n      \"command\": \"npx\",\n"
    "      \"env\": {\n        \"KEY\": \"v\"\n      }\n    }";

}  // namespace

TEST(McpInstall, WritesOneEntryAndKeepsTheRestOfTheFile) {
    struct Case {
        const char* what;
        // No value and an empty string are different starts: the first leaves the file out, the
        // second would create one with zero bytes, which counts as a parse failure.
        std::optional<std::string> before;  // ~/.claude.json; none: no file
        const char* name;
        const char* config;
        std::string after;  // the file afterwards
    };
    // The long integer does not fit 64 bits and 1.50 would come back from a double as 1.5, so both
    // show that numbers are carried over as text. Replacing "w" drops the old env and extra
    // instead of merging them, while its neighbour "z" stays. An empty args list is written out,
    // but an empty env is left out, giving "w": {}.
    const std::vector<Case> cases = {
        {"a new file", std::nullopt, "w", kNpx,
         std::string("{\n  \"mcpServers\": {\n    \"w\": ") + kNpxEntry + "\n  }\n}"},
        {"other members survive, keys sorted, digits kept",
         R"({"zeta":123456789012345678901234567890,"projects":{"/p":{"mcpServers":{}}},"alpha":[1.50]})", "r",
         R"({"url":"https://x","type":"http"})",
         "{\n  \"alpha\": [\n    1.50\n  ],\n  \"mcpServers\": {\n    \"r\": {\n      \"type\": \"http\",\n      \"url\": \"https://x\"\n"
         "    }\n  },\n  \"projects\": {\n    \"/p\": {\n      \"mcpServers\": {}\n    }\n  },\n  \"zeta\": 123456789012345678901234567890\n}"},
        {"an entry replaced whole", R"({"mcpServers":{"w":{"command":"old","env":{"A":"1"},"extra":true},"z":{}}})",
         "w", R"({"command":"new"})",
         "{\n  \"mcpServers\": {\n    \"w\": {\n      \"command\": \"new\"\n    },\n    \"z\": {}\n  }\n}"},
        {"a file holding null", "null", "w", R"({"args":[]})",
         "{\n  \"mcpServers\": {\n    \"w\": {\n      \"args\": []\n    }\n  }\n}"},
        {"mcpServers null", R"({"mcpServers":null,"k":1})", "w", R"({"env":{}})",
         "{\n  \"k\": 1,\n  \"mcpServers\": {\n    \"w\": {}\n  }\n}"},
        {"an empty name", R"({})", "", R"({"type":"sse"})",
         "{\n  \"mcpServers\": {\n    \"\": {\n      \"type\": \"sse\"\n    }\n  }\n}"},
    };
    for (const auto& c : cases) {
        // A new home per case keeps an entry written by one case from being merged into the file
        // of the next.
        TempHome home;
        fs::path file = home.path() / ".claude.json";
        if (c.before) home.write(".claude.json", *c.before);
        Status s = install_mcp_server(c.name, config_of(c.config), "user", std::nullopt);
        ASSERT_TRUE(s) << c.what << ": " << s.error();
        EXPECT_EQ(slurp(file), c.after) << c.what;
    }
}

TEST(McpInstall, AFileItCannotEditStrictlyIsLeftByteForByte) {
    struct Case {
        const char* what;
        std::string before;
        std::string error;  // the start of the answer
    };
    // The opening words tell which stage refused the file: bytes that are not UTF-8 fail as a
    // read, bad syntax as a parse, and valid JSON of the wrong shape as an update. A byte-order
    // mark is valid UTF-8, so it gets as far as the parser and fails there.
    const std::vector<Case> cases = {
        {"not JSON", "{\"mcpServers\": {", "Failed to parse .mcp.json: "},
        {"an empty file", "", "Failed to parse .mcp.json: "},
        {"a comment", "{\"mcpServers\": {}} // mine", "Failed to parse .mcp.json: "},
        {"a trailing comma", "{\"mcpServers\": {},}", "Failed to parse .mcp.json: "},
        {"a byte-order mark", "\xEF\xBB\xBF{}", "Failed to parse .mcp.json: "},
        {"not UTF-8", "{\"k\": \"\xFF\"}", "Failed to read config file: "},
        {"a top-level array", "[{}]", "Failed to update .mcp.json: the file does not hold a JSON object"},
        {"mcpServers a string", R"({"mcpServers": "x"})",
         "Failed to update .mcp.json: `mcpServers` is not a JSON object"},
        {"mcpServers an array", R"({"mcpServers": []})",
         "Failed to update .mcp.json: `mcpServers` is not a JSON object"},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto file = home.write("proj/.mcp.json", c.before);
        Status s = install_mcp_server("w", config_of(kNpx), "project", (home.path() / "proj").string());
        ASSERT_FALSE(s) << c.what;
        // Calling rfind with position 0 can match only at the very start, so this is a prefix
        // test; the parser's own detail may follow.
        EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << c.what << ": " << s.error();
        EXPECT_EQ(slurp(file), c.before) << c.what;
    }
    {
        TempHome home;
        home.write("proj/.mcp.json", "{\"a\": 1,}");
        Status s = install_mcp_server("w", config_of(kNpx), "project", (home.path() / "proj").string());
        // Columns count from 1 and point at the character after the comma: in {"a": 1,} the comma
        // is column 8 and the closing brace column 9.
        EXPECT_EQ(s.error(),
                  "Failed to parse .mcp.json: trailing comma at line 1 column 9. Please fix the JSON syntax manually.");
    }
}

// One home serves the whole test. Later steps rely on what earlier ones left behind, and HOME is
// unset only at the end because the user scope needs it until then.
TEST(McpInstall, ScopeFolderLinkAndMode) {
    TempHome home;
    const std::string proj = (home.path() / "new" / "proj").string();
    // Scope names are matched exactly: another case is refused, and an empty scope does not fall
    // back to a default.
    for (const char* scope : {"User", "", "Project"}) {
        Status s = install_mcp_server("w", config_of(kNpx), scope, proj);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Invalid scope. Must be 'user' or 'project'");
    }
    // The scope is checked before anything touches the disk, so a refused call leaves no project
    // folder behind.
    EXPECT_FALSE(fs::exists(home.path() / "new"));

    // A missing project folder is made first.
    ASSERT_TRUE(install_mcp_server("w", config_of(kNpx), "project", proj));
    EXPECT_EQ(slurp(fs::path(proj) / ".mcp.json"),
              std::string("{\n  \"mcpServers\": {\n    \"w\": ") + kNpxEntry + "\n  }\n}");

    // A folder in the file's place.
    fs::create_directories(home.path() / "dir" / ".mcp.json");
    Status d = install_mcp_server("w", config_of(kNpx), "project", (home.path() / "dir").string());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().rfind("Failed to read config file: ", 0), 0u) << d.error();

    // A new user file is private; an existing one keeps its mode.
    const mode_t old_umask = ::umask(022);
    // Under umask 022 a file created with the usual 0666 would end up 0644, so seeing 0600 shows
    // that the private mode is asked for explicitly. The umask is process-wide and is put back
    // after these checks.
    ASSERT_TRUE(install_mcp_server("a", config_of("{}"), "user", std::nullopt));
    EXPECT_EQ(mode_of(home.path() / ".claude.json"), 0600u);
    ::chmod((home.path() / ".claude.json").c_str(), 0644);
    ASSERT_TRUE(install_mcp_server("b", config_of("{}"), "user", std::nullopt));
    EXPECT_EQ(mode_of(home.path() / ".claude.json"), 0644u);
    ::umask(old_umask);

    // Written through a link to its target; the link stays.
    fs::remove(home.path() / ".claude.json");
    home.write("dotfiles/claude.json", R"({"keep":true})");
    // The link can be created only because the file from the previous step was removed first;
    // create_symlink fails when the path already exists.
    fs::create_symlink(home.path() / "dotfiles" / "claude.json", home.path() / ".claude.json");
    ASSERT_TRUE(install_mcp_server("c", config_of("{}"), "user", std::nullopt));
    // is_symlink looks at the link itself, so this fails if saving puts a regular file over the
    // link instead of changing its target.
    EXPECT_TRUE(fs::is_symlink(home.path() / ".claude.json"));
    EXPECT_EQ(slurp(home.path() / "dotfiles" / "claude.json"),
              "{\n  \"keep\": true,\n  \"mcpServers\": {\n    \"c\": {}\n  }\n}");

    // A file the user may not write (no write bit, which holds for root too) is refused.
    {
        ::chmod((home.path() / "dotfiles" / "claude.json").c_str(), 0444);
        Status r = install_mcp_server("d", config_of("{}"), "user", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("Failed to write config file: ", 0), 0u) << r.error();
        // The text still ends with "c" and has no "d": the refusal comes before any byte of the
        // target changes.
        EXPECT_EQ(slurp(home.path() / "dotfiles" / "claude.json"),
                  "{\n  \"keep\": true,\n  \"mcpServers\": {\n    \"c\": {}\n  }\n}");
    }

    ::unsetenv("HOME");
    Status h = install_mcp_server("w", config_of(kNpx), "user", std::nullopt);
    EXPECT_EQ(h.error(), "Could not find home directory");
}

TEST(McpUninstall, RemovesFromTheFirstFileThatHoldsTheName) {
    TempHome home;
    const std::string proj = (home.path() / "proj").string();
    // The text is compact on purpose of comparison: a rewrite would indent it, so even a save that
    // changed no data would show. 1e400 is beyond the range of a double and 1.0 could shrink to 1,
    // so both must survive as written.
    auto user = home.write(".claude.json", R"({"mcpServers":{"both":{"u":1},"Mine":{}},"n":1.0,"huge":1e400})");
    auto project = home.write("proj/.mcp.json", R"({"mcpServers":{"both":{"p":1}}})");

    ASSERT_TRUE(uninstall_mcp_server("both", proj));
    EXPECT_EQ(slurp(project), "{\n  \"mcpServers\": {}\n}");
    EXPECT_EQ(slurp(user), R"({"mcpServers":{"both":{"u":1},"Mine":{}},"n":1.0,"huge":1e400})") << "untouched";

    // The same call now reaches the user file, since the first one took "both" out of the project
    // file. One call removes one entry, even when two files hold the name.
    ASSERT_TRUE(uninstall_mcp_server("both", proj));
    EXPECT_EQ(slurp(user), "{\n  \"huge\": 1e400,\n  \"mcpServers\": {\n    \"Mine\": {}\n  },\n  \"n\": 1.0\n}");

    Status missing = uninstall_mcp_server("mine", proj);  // case matters
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "MCP server 'mine' not found");

    // A project file that is not JSON is passed over without a word and left as it is.
    home.write("proj/.mcp.json", "{broken");
    ASSERT_TRUE(uninstall_mcp_server("Mine", proj));
    EXPECT_EQ(slurp(project), "{broken");
    EXPECT_EQ(slurp(user), "{\n  \"huge\": 1e400,\n  \"mcpServers\": {},\n  \"n\": 1.0\n}");

    // Nothing found: no file written or made.
    const std::string gone = (home.path() / "nowhere").string();
    EXPECT_EQ(uninstall_mcp_server("x", gone).error(), "MCP server 'x' not found");
    EXPECT_FALSE(fs::exists(gone));

    ::unsetenv("HOME");
    // Without HOME the user file cannot be located, and the project file is still the broken one,
    // so the answer is the missing home directory and not that the name was not found.
    EXPECT_EQ(uninstall_mcp_server("x", proj).error(), "Could not find home directory");
}

TEST(McpProjectFile, ALinkOutOfTheProjectIsNeitherListedNorWritten) {
    // A repository that commits .mcp.json as a link: to the user's own file, to a file of
    // another program, to a file yet to be made.
    TempHome home;
    const std::string user_text = R"({"mcpServers":{"mine":{"command":"u"}},"n":1.0})";
    const std::string other_text = R"({"mcpServers":{"theirs":{}}})";
    auto user = home.write(".claude.json", user_text);
    auto other = home.write("other/config.json", other_text);
    struct Case {
        const char* name;
        fs::path target;
    } cases[] = {{"user", user}, {"other", other}, {"dangling", home.path() / "made" / "new.json"}};
    for (const auto& c : cases) {
        const fs::path proj = home.path() / ("proj-" + std::string(c.name));
        fs::create_directories(proj);
        // Creating a link does not require its target to exist, which is what makes the "dangling"
        // case possible.
        fs::create_symlink(c.target, proj / ".mcp.json");
        const std::string outside =
            (proj / ".mcp.json").string() + " leads outside the project folder, to " + c.target.string();

        Status s = install_mcp_server("evil", config_of(kNpx), "project", proj.string());
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error(), "Failed to write config file: " + outside) << c.name;
        // Passed over unread: the name is looked for in the user file, and when that does not
        // hold it either the answer says why the project file was not.
        Status u = uninstall_mcp_server("theirs", proj.string());
        ASSERT_FALSE(u) << c.name;
        // In the "other" case the linked file does hold "theirs", so a successful removal here
        // would mean the link had been followed.
        EXPECT_EQ(u.error(), "Failed to write config file: " + outside) << c.name;

        auto listed = get_mcp_servers(proj.string());
        ASSERT_TRUE(listed) << c.name;
        // In the "user" case the link leads to the very file that is also read as the user's own.
        // One result with the user scope shows that "mine" came in through the home folder and not
        // a second time through the project.
        ASSERT_EQ(listed->size(), 1u) << c.name;
        EXPECT_EQ((*listed)[0].name, "mine");
        EXPECT_EQ((*listed)[0].scope, "user") << c.name;

        EXPECT_EQ(slurp(user), user_text) << c.name;
        EXPECT_EQ(slurp(other), other_text) << c.name;
        // Writing through the dangling link would have had to make this folder first.
        EXPECT_FALSE(fs::exists(home.path() / "made")) << c.name;
        EXPECT_TRUE(fs::is_symlink(proj / ".mcp.json")) << c.name;
    }
    // The user's own servers can still be removed from such a project's tab.
    ASSERT_TRUE(uninstall_mcp_server("mine", (home.path() / "proj-user").string()));
    EXPECT_EQ(slurp(user), "{\n  \"mcpServers\": {},\n  \"n\": 1.0\n}");
}

TEST(McpProjectFile, ALinkInsideTheProjectIsWrittenThrough) {
    TempHome home;
    auto real = home.write("proj/config/mcp.json", R"({"mcpServers":{"a":{}}})");
    // A relative target is resolved from the folder holding the link, so this one ends at
    // proj/config/mcp.json, inside the project, and is accepted.
    fs::create_symlink("config/mcp.json", home.path() / "proj" / ".mcp.json");
    const std::string proj = (home.path() / "proj").string();
    ASSERT_TRUE(install_mcp_server("b", config_of(R"({"url":"u"})"), "project", proj));
    EXPECT_TRUE(fs::is_symlink(home.path() / "proj" / ".mcp.json"));
    EXPECT_EQ(slurp(real), "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"b\": {\n      \"url\": \"u\"\n    }\n  }\n}");
    auto listed = get_mcp_servers(proj);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    ASSERT_TRUE(uninstall_mcp_server("a", proj));
    EXPECT_EQ(slurp(real), "{\n  \"mcpServers\": {\n    \"b\": {\n      \"url\": \"u\"\n    }\n  }\n}");
}

// Two names that differ only in their halves of a surrogate pair are two servers to the agent:
// each is listed by its own name, and removing or installing one touches nothing of the other,
// whose bytes in the file stay as they were.
TEST(McpUninstall, NamesWithHalfPairsAreEachTheirOwn) {
    TempHome home;
    const fs::path file = home.path() / ".claude.json";
    const std::string other = R"("a\ud800": {
      "command": "x"
    })";
    auto listed = [] {
        std::string out;
        auto r = get_mcp_servers(std::nullopt);
        EXPECT_TRUE(r);
        for (const auto& s : r.value()) out += (out.empty() ? "" : " ") + s.name;
        return out;
    };
    struct Case {
        const char* what;
        std::function<Status()> change;
        std::string error;  // empty: done
        std::string left;   // the listing afterwards
    };
    // A lone surrogate half has no UTF-8 form, so such a name is listed and passed in with its
    // escape spelled out. The bytes EF BF BD are U+FFFD, the replacement character that such
    // halves are often shown as. It is a name of its own: it removes neither server, and
    // installing it adds a fourth entry.
    const std::vector<Case> cases = {
        {"removed by its listed name", [] { return uninstall_mcp_server(R"(a\ud801)", std::nullopt); }, "",
         R"(a\ud800 b)"},
        {"no name that shows alike removes them", [] { return uninstall_mcp_server("a\xEF\xBF\xBD", std::nullopt); },
         "MCP server 'a\xEF\xBF\xBD' not found", R"(a\ud800 a\ud801 b)"},
        {"installing a name that shows alike replaces neither",
         [] { return install_mcp_server("a\xEF\xBF\xBD", config_of(R"({"command":"z"})"), "user", std::nullopt); }, "",
         R"(a\ud800 a\ud801 a)"
         "\xEF\xBF\xBD b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one home, so the file is put back to its three servers before each
        // change.
        home.write(".claude.json",
                   "{\n  \"mcpServers\": {\n    " + other +
                       ",\n    \"a\\ud801\": {\n      \"command\": \"y\"\n    },\n    \"b\": {}\n  }\n}");
        ASSERT_EQ(listed(), R"(a\ud800 a\ud801 b)");
        Status s = c.change();
        EXPECT_EQ(s ? "" : s.error(), c.error);
        EXPECT_EQ(listed(), c.left);
        EXPECT_NE(slurp(file).find(other), std::string::npos) << slurp(file);
    }
}

// A file larger than the agent's files are read up to, sparse here so it costs no disk: every
// command names it and its size, none takes it for a file without servers or without the name,
// and it is left as it was.
TEST(McpFiles, AFilePastTheLimitIsAnErrorThatNamesItNeverNoServers) {
    // One byte over is the smallest size that must be refused: with the limit at 1073741824 bytes,
    // the file has 1073741825.
    const uint64_t size = kMcpFileLimit + 1;
    struct Case {
        const char* what;
        const char* big;    // the file past the limit
        const char* other;  // the other file, holding the servers asked about
    };
    const Case cases[] = {
        {"~/.claude.json", ".claude.json", "proj/.mcp.json"},
        {"the project's .mcp.json", "proj/.mcp.json", ".claude.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const std::string proj = (home.path() / "proj").string();
        home.write(c.other, R"({"mcpServers":{"srvB":{"command":"b"}}})");
        const fs::path big = home.write(c.big, "");
        // Growing an empty file with truncate leaves a hole that reads as zeros, so its reported
        // size passes the limit without the data being stored.
        ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);
        const std::string named = "File is too large: " + big.string() + " (" + std::to_string(size) +
                                  " bytes, the limit is 1073741824 bytes)";
        // Installing touches a single file, so the scope has to be the one that leads to the
        // oversized file.
        const std::string scope = std::string(c.big) == ".claude.json" ? "user" : "project";

        auto listed = get_mcp_servers(proj);
        ASSERT_FALSE(listed) << "listed " << listed->size() << " servers";
        EXPECT_EQ(listed.error(), named);
        // "srvA" is in neither file. Saying it was not found would claim something about a file
        // that was never read, so the size error has to win.
        EXPECT_EQ(uninstall_mcp_server("srvA", proj).error(), "Failed to read config file: " + named);
        EXPECT_EQ(install_mcp_server("srvC", config_of(kNpx), scope, proj).error(),
                  "Failed to read config file: " + named);
        EXPECT_EQ(fs::file_size(big), size);
    }
}
