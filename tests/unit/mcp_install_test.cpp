#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/mcp_config.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::mcp;
using testkit::slurp;
using testkit::TempHome;

namespace {

MCPServerConfig config_of(const char* json_text) {
    auto r = rec::from_value<MCPServerConfig>(json::Value::parse(json_text));
    EXPECT_TRUE(r) << json_text;
    return r ? *r : MCPServerConfig{};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

const char* kNpx = R"({"command":"npx","args":["-y","pkg@latest"],"env":{"KEY":"v"}})";
const char* kNpxEntry = "{\n      \"args\": [\n        \"-y\",\n        \"pkg@latest\"\n      ],\n      \"command\": \"npx\",\n"
                        "      \"env\": {\n        \"KEY\": \"v\"\n      }\n    }";

}  // namespace

TEST(McpInstall, WritesOneEntryAndKeepsTheRestOfTheFile) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // ~/.claude.json; none: no file
        const char* name;
        const char* config;
        std::string after;  // the file afterwards
    };
    const std::vector<Case> cases = {
        {"a new file", std::nullopt, "w", kNpx, std::string("{\n  \"mcpServers\": {\n    \"w\": ") + kNpxEntry + "\n  }\n}"},
        {"other members survive, keys sorted, digits kept",
         R"({"zeta":123456789012345678901234567890,"projects":{"/p":{"mcpServers":{}}},"alpha":[1.50]})", "r",
         R"({"url":"https://x","type":"http"})",
         "{\n  \"alpha\": [\n    1.50\n  ],\n  \"mcpServers\": {\n    \"r\": {\n      \"type\": \"http\",\n      \"url\": \"https://x\"\n"
         "    }\n  },\n  \"projects\": {\n    \"/p\": {\n      \"mcpServers\": {}\n    }\n  },\n  \"zeta\": 123456789012345678901234567890\n}"},
        {"an entry replaced whole", R"({"mcpServers":{"w":{"command":"old","env":{"A":"1"},"extra":true},"z":{}}})", "w",
         R"({"command":"new"})", "{\n  \"mcpServers\": {\n    \"w\": {\n      \"command\": \"new\"\n    },\n    \"z\": {}\n  }\n}"},
        {"a file holding null", "null", "w", R"({"args":[]})", "{\n  \"mcpServers\": {\n    \"w\": {\n      \"args\": []\n    }\n  }\n}"},
        {"mcpServers null", R"({"mcpServers":null,"k":1})", "w", R"({"env":{}})",
         "{\n  \"k\": 1,\n  \"mcpServers\": {\n    \"w\": {}\n  }\n}"},
        {"an empty name", R"({})", "", R"({"type":"sse"})", "{\n  \"mcpServers\": {\n    \"\": {\n      \"type\": \"sse\"\n    }\n  }\n}"},
    };
    for (const auto& c : cases) {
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
    const std::vector<Case> cases = {
        {"not JSON", "{\"mcpServers\": {", "Failed to parse .mcp.json: "},
        {"an empty file", "", "Failed to parse .mcp.json: "},
        {"a comment", "{\"mcpServers\": {}} // mine", "Failed to parse .mcp.json: "},
        {"a trailing comma", "{\"mcpServers\": {},}", "Failed to parse .mcp.json: "},
        {"a byte-order mark", "\xEF\xBB\xBF{}", "Failed to parse .mcp.json: "},
        {"not UTF-8", "{\"k\": \"\xFF\"}", "Failed to read config file: "},
        {"a top-level array", "[{}]", "Failed to update .mcp.json: the file does not hold a JSON object"},
        {"mcpServers a string", R"({"mcpServers": "x"})", "Failed to update .mcp.json: `mcpServers` is not a JSON object"},
        {"mcpServers an array", R"({"mcpServers": []})", "Failed to update .mcp.json: `mcpServers` is not a JSON object"},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto file = home.write("proj/.mcp.json", c.before);
        Status s = install_mcp_server("w", config_of(kNpx), "project", (home.path() / "proj").string());
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << c.what << ": " << s.error();
        EXPECT_EQ(slurp(file), c.before) << c.what;
    }
    {
        TempHome home;
        home.write("proj/.mcp.json", "{\"a\": 1,}");
        Status s = install_mcp_server("w", config_of(kNpx), "project", (home.path() / "proj").string());
        EXPECT_EQ(s.error(), "Failed to parse .mcp.json: trailing comma at line 1 column 9. Please fix the JSON syntax manually.");
    }
}

TEST(McpInstall, ScopeFolderLinkAndMode) {
    TempHome home;
    const std::string proj = (home.path() / "new" / "proj").string();
    for (const char* scope : {"User", "", "Project"}) {
        Status s = install_mcp_server("w", config_of(kNpx), scope, proj);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Invalid scope. Must be 'user' or 'project'");
    }
    EXPECT_FALSE(fs::exists(home.path() / "new"));

    // A missing project folder is made first.
    ASSERT_TRUE(install_mcp_server("w", config_of(kNpx), "project", proj));
    EXPECT_EQ(slurp(fs::path(proj) / ".mcp.json"), std::string("{\n  \"mcpServers\": {\n    \"w\": ") + kNpxEntry + "\n  }\n}");

    // A folder in the file's place.
    fs::create_directories(home.path() / "dir" / ".mcp.json");
    Status d = install_mcp_server("w", config_of(kNpx), "project", (home.path() / "dir").string());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().rfind("Failed to read config file: ", 0), 0u) << d.error();

    // A new user file is private; an existing one keeps its mode.
    const mode_t old_umask = ::umask(022);
    ASSERT_TRUE(install_mcp_server("a", config_of("{}"), "user", std::nullopt));
    EXPECT_EQ(mode_of(home.path() / ".claude.json"), 0600u);
    ::chmod((home.path() / ".claude.json").c_str(), 0644);
    ASSERT_TRUE(install_mcp_server("b", config_of("{}"), "user", std::nullopt));
    EXPECT_EQ(mode_of(home.path() / ".claude.json"), 0644u);
    ::umask(old_umask);

    // Written through a link to its target; the link stays.
    fs::remove(home.path() / ".claude.json");
    home.write("dotfiles/claude.json", R"({"keep":true})");
    fs::create_symlink(home.path() / "dotfiles" / "claude.json", home.path() / ".claude.json");
    ASSERT_TRUE(install_mcp_server("c", config_of("{}"), "user", std::nullopt));
    EXPECT_TRUE(fs::is_symlink(home.path() / ".claude.json"));
    EXPECT_EQ(slurp(home.path() / "dotfiles" / "claude.json"), "{\n  \"keep\": true,\n  \"mcpServers\": {\n    \"c\": {}\n  }\n}");

    // A file the user may not write (no write bit, which holds for root too) is refused.
    {
        ::chmod((home.path() / "dotfiles" / "claude.json").c_str(), 0444);
        Status r = install_mcp_server("d", config_of("{}"), "user", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("Failed to write config file: ", 0), 0u) << r.error();
        EXPECT_EQ(slurp(home.path() / "dotfiles" / "claude.json"), "{\n  \"keep\": true,\n  \"mcpServers\": {\n    \"c\": {}\n  }\n}");
    }

    ::unsetenv("HOME");
    Status h = install_mcp_server("w", config_of(kNpx), "user", std::nullopt);
    EXPECT_EQ(h.error(), "Could not find home directory");
}

TEST(McpUninstall, RemovesFromTheFirstFileThatHoldsTheName) {
    TempHome home;
    const std::string proj = (home.path() / "proj").string();
    auto user = home.write(".claude.json", R"({"mcpServers":{"both":{"u":1},"Mine":{}},"n":1.0})");
    auto project = home.write("proj/.mcp.json", R"({"mcpServers":{"both":{"p":1}}})");

    ASSERT_TRUE(uninstall_mcp_server("both", proj));
    EXPECT_EQ(slurp(project), "{\n  \"mcpServers\": {}\n}");
    EXPECT_EQ(slurp(user), R"({"mcpServers":{"both":{"u":1},"Mine":{}},"n":1.0})") << "untouched";

    ASSERT_TRUE(uninstall_mcp_server("both", proj));
    EXPECT_EQ(slurp(user), "{\n  \"mcpServers\": {\n    \"Mine\": {}\n  },\n  \"n\": 1.0\n}");

    Status missing = uninstall_mcp_server("mine", proj);  // case matters
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "MCP server 'mine' not found");

    // A project file that is not JSON is passed over without a word and left as it is.
    home.write("proj/.mcp.json", "{broken");
    ASSERT_TRUE(uninstall_mcp_server("Mine", proj));
    EXPECT_EQ(slurp(project), "{broken");
    EXPECT_EQ(slurp(user), "{\n  \"mcpServers\": {},\n  \"n\": 1.0\n}");

    // Nothing found: no file written or made.
    const std::string gone = (home.path() / "nowhere").string();
    EXPECT_EQ(uninstall_mcp_server("x", gone).error(), "MCP server 'x' not found");
    EXPECT_FALSE(fs::exists(gone));

    ::unsetenv("HOME");
    EXPECT_EQ(uninstall_mcp_server("x", proj).error(), "Could not find home directory");
}
