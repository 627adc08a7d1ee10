/*
 * Checks the path of a skill install from user input to the command line that starts npx. A source
 * and a skill name are first judged by the input check, then turned into an address and an
 * argument list. For Windows, an ordered list of candidate paths is probed and the first one
 * present decides the launch: a .cmd goes through cmd.exe with batch quoting, an .exe is started
 * directly with C runtime quoting. Whether a path exists is answered by a callback, so the Windows
 * cases need no such files on disk.
 */
#include "commands/skills/install.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace marnel::skills;

TEST(SkillInstall, ArgumentList) {
    struct Case {
        std::string source, skill_id, scope;
        std::vector<std::string> args;
    } cases[] = {
        {"owner/repo",
         "owner/repo/my-skill",
         "project",
         {"skills", "add", "https://github.com/owner/repo", "--skill", "my-skill", "-a", "claude-code", "-y"}},
        {"https://git.example.org/x/y",
         "my-skill",
         "global",
         {"skills", "add", "https://git.example.org/x/y", "--skill", "my-skill", "-a", "claude-code", "-y", "-g"}},
        {"HTTPS://x",
         "owner/",
         "Global",
         {"skills", "add", "https://github.com/HTTPS://x", "--skill", "", "-a", "claude-code", "-y"}},
        {"a/b", "s", "user", {"skills", "add", "https://github.com/a/b", "--skill", "s", "-a", "claude-code", "-y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer_args(repository_address(c.source), skill_name_of(c.skill_id), c.scope), c.args) << c.source;
}

// A name with a leading dash would be read by the installer as an option, hence "-g" and "--help"
// fail. Percent signs are refused even in a well-formed URL escape such as %41. The NUL case
// passes its length, since a plain literal would end at "a".
TEST(SkillInstall, OnlyPlainSourcesAndNamesPass) {
    struct Case {
        std::string source, name;
        bool ok;
    } cases[] = {
        {"owner/repo", "my-skill", true},
        {"vercel-labs/agent-skills", "web_design.v2", true},
        {"owner/repo/sub", "x", true},
        {"https://github.com/owner/repo", "x", true},
        {"https://git.example.org:8443/~me/repo.git", "x", true},
        {"owner", "x", false},  // no repository part
        {"owner//repo", "x", false},
        {"-owner/repo", "x", false},
        {"owner/../../etc", "x", false},
        {"owner/repo name", "x", false},
        {"owner/repo&calc", "x", false},
        {"owner/repo\"", "x", false},
        {"HTTPS://github.com/a/b", "x", false},  // not the https prefix: a path, and not plain
        {"http://github.com/a/b", "x", false},
        {"https://", "x", false},
        {"https://-host/x", "x", false},
        {"https://h/x?y=1", "x", false},
        {"https://h/%41", "x", false},
        {"https://h/x|y", "x", false},
        {"https://h/x\ny", "x", false},
        {"owner/repo", "", false},
        {"owner/repo", "-g", false},
        {"owner/repo", "--help", false},
        {"owner/repo", "..", false},
        {"owner/repo", "a b", false},
        {"owner/repo", "a^b", false},
        {"owner/repo", "%PATH%", false},
        {"owner/repo", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(check_installer_inputs(c.source, c.name)), c.ok) << c.source << " " << c.name;
}

// The order is part of the contract, because windows_npx_launch stops at the first path that
// exists.
TEST(SkillInstall, WindowsCandidatesInOrder) {
    EXPECT_EQ(windows_npx_candidates({"C:\\Users\\me", "C:\\Users\\me\\AppData\\Roaming", "D:\\Apps"}),
              (std::vector<std::string>{
                  "D:\\Apps\\nodejs\\npx.cmd",
                  "C:\\Users\\me\\AppData\\Roaming\\npm\\npx.cmd",
                  "C:\\Users\\me\\AppData\\Roaming\\nvm\\current\\npx.cmd",
                  "C:\\Users\\me\\AppData\\Local\\Volta\\bin\\npx.exe",
                  "C:\\Users\\me\\.volta\\bin\\npx.exe",
                  "C:\\Users\\me\\AppData\\Local\\fnm_multishells\\current\\npx.cmd",
                  "C:\\Users\\me\\scoop\\shims\\npx.cmd",
              }));
    // With nothing set, only the program folder has a default; the paths under the other two
    // folders start at the bare backslash.
    auto unset = windows_npx_candidates({});
    EXPECT_EQ(unset[0], "C:\\Program Files\\nodejs\\npx.cmd");
    EXPECT_EQ(unset[1], "\\npm\\npx.cmd");
    EXPECT_EQ(unset[6], "\\scoop\\shims\\npx.cmd");
}

TEST(SkillInstall, BatchQuotingKeepsEveryCharacterFromCmd) {
    struct Case {
        std::string arg, quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a&b|c<d>e^f(g)!", "\"a&b|c<d>e^f(g)!\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"100%", "\"100%%cd:~,%\""},
        {"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},
        {"a\\\"b", "\"a\\\\\"\"b\""},
        {"a\\b", "\"a\\b\""},
    };
    for (const auto& c : cases) {
        auto q = batch_quote(c.arg);
        ASSERT_TRUE(q) << c.arg;
        EXPECT_EQ(*q, c.quoted) << c.arg;
    }
    // A line break or NUL cannot be carried inside a cmd line by quoting, so the result is empty
    // instead of a shortened argument.
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
        EXPECT_FALSE(batch_quote(bad));
}

// Quotes are added only for an empty argument or one with a space or a quote. In a\"b the
// backslash before the quote is doubled and the quote gets one of its own, which makes three.
TEST(SkillInstall, RuntimeQuotingForAnExe) {
    struct Case {
        std::string arg, quoted;
    } cases[] = {
        {"plain", "plain"},           {"", "\"\""},     {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},       {"a\\b", "a\\b"}, {"a b\\", "\"a b\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(msvcrt_quote(c.arg), c.quoted) << c.arg;
}

TEST(SkillInstall, WindowsLaunchTakesTheFirstCandidateThatExists) {
    const std::vector<std::string> args = {"skills", "add", "a&b", "-y"};
    // C:\AD lies outside the home folder, so the first case also shows that the nvm path is built
    // from the home folder.
    const auto cands = windows_npx_candidates({"C:\\Users\\me", "C:\\AD", "C:\\PF"});
    struct Case {
        // In the first case both entries 2 and 5 exist, and the lower index wins. An empty set
        // falls back to a bare npx, left for cmd to find.
        std::set<std::string> present;
        // A quoted program path needs one more pair of quotes around the whole command, since cmd
        // /C strips the outer pair. The .exe line leaves a&b bare because no shell reads it.
        std::string program, line;
    } cases[] = {
        {{cands[2], cands[5]},
         "cmd.exe",
         "cmd.exe /d /v:OFF /C \"\"C:\\Users\\me\\AppData\\Roaming\\nvm\\current\\npx.cmd\" \"skills\" \"add\" \"a&b\" \"-y\"\""},
        {{cands[3]},
         "C:\\Users\\me\\AppData\\Local\\Volta\\bin\\npx.exe",
         "C:\\Users\\me\\AppData\\Local\\Volta\\bin\\npx.exe skills add a&b -y"},
        {{}, "cmd.exe", "cmd.exe /d /v:OFF /C npx \"skills\" \"add\" \"a&b\" \"-y\""},
    };
    for (const auto& c : cases) {
        auto l = windows_npx_launch(
            cands, [&](const std::string& p) { return c.present.count(p) > 0; }, args);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->program, c.program);
        EXPECT_EQ(l->command_line, c.line);
    }
    // The refusal of batch_quote must reach the caller as a failed launch, also on the fallback
    // without a candidate.
    auto bad = windows_npx_launch(cands, [](const std::string&) { return false; }, {"a\nb"});
    EXPECT_FALSE(bad);
}
