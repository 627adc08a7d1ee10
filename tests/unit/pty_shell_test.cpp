// The shell table, the Claude command line and the quoting of its words, as tables.
#include <gtest/gtest.h>

#include <set>

#include "pty/shell_command.hpp"

using namespace marnel::pty;

namespace {

// Pins the exact text of shell launches, Claude command lines and quoted words, without starting a
// Windows shell. This helper builds the machine a launch is computed for: which files exist, the
// command interpreter's path and the WSL distribution. The launch tests feed it to
// windows_shell_launch, while the command line tests pick a ShellSyntax directly, which decides
// how words are quoted. The last test runs quoted words through a real shell to show that the
// expected Posix text means what the tables assume.
WindowsShellFacts facts(std::set<std::string> existing = {}, std::optional<std::string> comspec = std::nullopt,
                        std::optional<std::string> distro = std::nullopt) {
    WindowsShellFacts f;
    // The set is captured by value because the parameter is gone once this function returns, while
    // the callback lives on in the result.
    f.exists = [existing](const std::string& p) { return existing.count(p) > 0; };
    f.comspec = std::move(comspec);
    f.wsl_distro = std::move(distro);
    return f;
}

using Args = std::vector<std::string>;
const std::string kGit = "C:\\Program Files\\Git\\bin\\bash.exe";
const std::string kGit86 = "C:\\Program Files (x86)\\Git\\bin\\bash.exe";

}  // namespace

TEST(ShellTable, ProgramAndArgumentsPerShellKind) {
    struct Case {
        std::optional<std::string> kind;
        std::optional<std::string> command;
        WindowsShellFacts facts;
        ShellLaunch want;
    };
    // A missing kind and the unlisted "bash" both get PowerShell. Git Bash prefers the first
    // install path, then the x86 one, then a bare "bash.exe" left to the search path. A command
    // must not close the terminal when it ends: PowerShell has -NoExit and cmd has /K, while the
    // sh-style shells get an exec of a login shell appended. Without a distribution, wsl.exe is
    // given no -d.
    const Case cases[] = {
        {std::nullopt, std::nullopt, facts(), {"powershell.exe", {"-NoLogo", "-NoExit"}}},
        {"powershell", std::nullopt, facts(), {"powershell.exe", {"-NoLogo", "-NoExit"}}},
        {"PowerShell", std::nullopt, facts(), {"powershell.exe", {"-NoLogo", "-NoExit"}}},
        {"bash", std::nullopt, facts(), {"powershell.exe", {"-NoLogo", "-NoExit"}}},
        {"powershell", "claude -c", facts(), {"powershell.exe", {"-NoLogo", "-NoExit", "-Command", "claude -c"}}},
        {"git-bash", std::nullopt, facts({kGit, kGit86}), {kGit, {"-l", "-i"}}},
        {"git-bash", std::nullopt, facts({kGit86}), {kGit86, {"-l", "-i"}}},
        {"git-bash", std::nullopt, facts(), {"bash.exe", {"-l", "-i"}}},
        {"git-bash", "claude", facts({kGit}), {kGit, {"-l", "-i", "-c", "claude; exec $SHELL -l -i"}}},
        {"cmd", std::nullopt, facts({}, "C:\\Windows\\system32\\cmd.exe"), {"C:\\Windows\\system32\\cmd.exe", {"/K"}}},
        {"cmd", "claude -c", facts(), {"cmd.exe", {"/K", "claude -c"}}},
        {"wsl",
         std::nullopt,
         facts({}, std::nullopt, "Ubuntu"),
         {"wsl.exe", {"-d", "Ubuntu", "--", "sh", "-l", "-c", "exec \"$SHELL\" -l"}}},
        {"wsl",
         "claude -c",
         facts({}, std::nullopt, "Ubuntu"),
         {"wsl.exe", {"-d", "Ubuntu", "--", "sh", "-l", "-c", "claude -c; exec \"$SHELL\" -l"}}},
        {"wsl", "claude", facts(), {"wsl.exe", {"--", "sh", "-l", "-c", "claude; exec \"$SHELL\" -l"}}},
    };
    for (const auto& c : cases) {
        ShellLaunch got = windows_shell_launch(c.kind, c.command, c.facts);
        EXPECT_EQ(got.program, c.want.program) << c.kind.value_or("(none)");
        EXPECT_EQ(got.args, c.want.args) << c.kind.value_or("(none)");
    }
}

TEST(ShellTable, TheTreeKillOfAProcessId) {
    // /T takes the child processes along, and /F ends them by force.
    EXPECT_EQ(windows_tree_kill(4242), (ShellLaunch{"taskkill", {"/F", "/T", "/PID", "4242"}}));
}

TEST(ShellTable, EachKindReadsItsOwnSyntax) {
    EXPECT_EQ(syntax_for_kind(std::nullopt), ShellSyntax::PowerShell);
    EXPECT_EQ(syntax_for_kind(std::string("PowerShell")), ShellSyntax::PowerShell);
    EXPECT_EQ(syntax_for_kind(std::string("cmd")), ShellSyntax::Cmd);
    EXPECT_EQ(syntax_for_kind(std::string("git-bash")), ShellSyntax::Posix);
    // WSL counts as Posix because its command is handed to sh -c inside the distribution.
    EXPECT_EQ(syntax_for_kind(std::string("wsl")), ShellSyntax::Posix);
}

TEST(ClaudeCommandLine, Choices) {
    struct Case {
        ClaudeLine in;
        std::string want;
    };
    // A valid id with the resume flag set wins over the arguments. Otherwise the arguments are
    // used, with "--shell-only" removed. If none remain, the last flag chooses between "claude -c"
    // and plain "claude". So {"--shell-only"} with true gives "claude -c", the same as an empty
    // list.
    const Case cases[] = {
        {{"abc-123", true, Args{"--model", "opus"}, true}, "claude --resume abc-123"},
        {{"abc-123", false, std::nullopt, true}, "claude -c"},
        {{"abc-123", false, std::nullopt, false}, "claude"},
        {{std::nullopt, false, Args{"--model", "opus"}, true}, "claude --model opus"},
        {{"abc", false, Args{"--model", "opus"}, true}, "claude --model opus"},
        {{std::nullopt, false, Args{}, true}, "claude -c"},
        {{std::nullopt, false, Args{}, false}, "claude"},
        {{std::nullopt, false, Args{"--shell-only"}, true}, "claude -c"},
        {{std::nullopt, false, Args{"--verbose", "--shell-only"}, false}, "claude --verbose"},
        // A session id that is not a plain id never reaches the command line.
        {{"x; rm -rf ~", true, std::nullopt, true}, "claude -c"},
        {{"$(id)", true, std::nullopt, false}, "claude"},
        // Entries are words of their own: one with a space stays one argument.
        {{std::nullopt, false, Args{"-p", "fix the bug"}, false}, "claude -p 'fix the bug'"},
    };
    for (const auto& c : cases) EXPECT_EQ(claude_command_line(c.in, ShellSyntax::Posix), c.want);
}

TEST(ClaudeCommandLine, ArgsAreQuotedForTheTargetShell) {
    ClaudeLine in{std::nullopt, false, Args{"--append", "a b", "it's"}, false};
    // Nothing can be escaped inside Posix single quotes, so the word is closed, an escaped quote
    // added and the word reopened: 'it' then \' then 's'. PowerShell doubles the quote instead.
    EXPECT_EQ(claude_command_line(in, ShellSyntax::Posix), "claude --append 'a b' 'it'\\''s'");
    EXPECT_EQ(claude_command_line(in, ShellSyntax::PowerShell), "claude --append 'a b' 'it''s'");
    // The caret hides the double quote from cmd itself, so cmd never enters its quoted state and
    // carets further on keep working. The program started still receives the quotes.
    EXPECT_EQ(claude_command_line(in, ShellSyntax::Cmd), "claude --append ^\"a b^\" ^\"it's^\"");
}

TEST(QuoteWord, PlainWordsStayByteIdentical) {
    for (const char* w : {"--model", "opus", "claude-3.5", "-c", "--resume", "key=value", "a/b:c", "x+y", "A_1"})
        for (auto s : {ShellSyntax::Posix, ShellSyntax::PowerShell, ShellSyntax::Cmd}) EXPECT_EQ(quote_word(w, s), w);
    // A backslash is an ordinary character to PowerShell and cmd, but an escape in a Posix shell,
    // where the table below expects such a path to be quoted.
    EXPECT_EQ(quote_word("C:\\work\\app", ShellSyntax::PowerShell), "C:\\work\\app");
    EXPECT_EQ(quote_word("C:\\work\\app", ShellSyntax::Cmd), "C:\\work\\app");
    EXPECT_EQ(quote_word("Read,Write", ShellSyntax::Posix), "Read,Write");
}

// The cmd rows pass two readers. For "say "hi"" the caret serves cmd and the backslash serves the
// program's own argument parsing. The backslash ending "C:\my dir\" is doubled so that it does not
// escape the closing quote. A line break would end the command, so it becomes a space.
TEST(QuoteWord, OtherWordsCannotActOnTheShell) {
    struct Case {
        ShellSyntax syntax;
        std::string word;
        std::string want;
    };
    // An empty word needs its quotes or the argument would vanish. PowerShell reads a comma as a
    // list, "@args" as splatting and "--%" as the end of normal parsing. It also takes the curly
    // quote U+2019 for a single quote, so that one is doubled like a plain one.
    const Case cases[] = {
        {ShellSyntax::Posix, "$(id)", "'$(id)'"},
        {ShellSyntax::Posix, "a;b", "'a;b'"},
        {ShellSyntax::Posix, "it's", "'it'\\''s'"},
        {ShellSyntax::Posix, "", "''"},
        {ShellSyntax::Posix, "~", "'~'"},
        {ShellSyntax::Posix, "=ls", "'=ls'"},
        {ShellSyntax::Posix, "C:\\x", "'C:\\x'"},
        {ShellSyntax::Posix, "*", "'*'"},
        {ShellSyntax::PowerShell, "$env:PATH", "'$env:PATH'"},
        {ShellSyntax::PowerShell, "a;b", "'a;b'"},
        {ShellSyntax::PowerShell, "it's", "'it''s'"},
        {ShellSyntax::PowerShell, "Read,Write", "'Read,Write'"},
        {ShellSyntax::PowerShell, "@args", "'@args'"},
        {ShellSyntax::PowerShell, "--%", "'--%'"},
        {ShellSyntax::PowerShell, "-Dmaven.test=1", "'-Dmaven.test=1'"},
        {ShellSyntax::PowerShell, "a`b", "'a`b'"},
        {ShellSyntax::PowerShell, "it\xE2\x80\x99s", "'it\xE2\x80\x99\xE2\x80\x99s'"},
        {ShellSyntax::Cmd, "a&b", "^\"a^&b^\""},
        {ShellSyntax::Cmd, "%PATH%", "^\"^%PATH^%^\""},
        {ShellSyntax::Cmd, "say \"hi\"", "^\"say \\^\"hi\\^\"^\""},
        {ShellSyntax::Cmd, "C:\\my dir\\", "^\"C:\\my dir\\\\^\""},
        {ShellSyntax::Cmd, "a|b>c", "^\"a^|b^>c^\""},
        {ShellSyntax::Cmd, "two\nlines", "^\"two lines^\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_word(c.word, c.syntax), c.want) << c.word;
}

TEST(SessionId, OnlyPlainIdsCount) {
    for (const char* ok : {"abc", "0b5c3a1e-2f4d-4c5b-9a8e-7d6f5e4c3b2a", "a_b.c-1"})
        EXPECT_TRUE(is_command_line_session_id(ok)) << ok;
    // A leading dash would be read as an option. Names starting with a dot, path separators,
    // colons, spaces and non-ASCII letters are refused too.
    for (const char* bad : {"", "-x", ".", "..", ".hidden", "a/b", "a\\b", "a:b", "a b", "a;b", "$(id)", "\xC3\xBC"})
        EXPECT_FALSE(is_command_line_session_id(bad)) << bad;
}

TEST(ShellOnly, AnEntryAmongOthersCounts) {
    EXPECT_FALSE(is_shell_only(std::nullopt));
    EXPECT_FALSE(is_shell_only(Args{}));
    // The entry must match as a whole, not just by prefix, but its position in the list does not
    // matter.
    EXPECT_FALSE(is_shell_only(Args{"--shell-only-not"}));
    EXPECT_TRUE(is_shell_only(Args{"--shell-only"}));
    EXPECT_TRUE(is_shell_only(Args{"--model", "--shell-only", "x"}));
}

#include "platform/process.hpp"

// What a real POSIX shell makes of the quoted words: exactly the words, one argument each.
TEST(QuoteWord, APosixShellGetsBackEveryWordIntact) {
    const std::vector<std::string> words = {"plain",     "a b", "it's", "$(touch /tmp/x)", "`id`",        "a;b&c|d",
                                            "\"q\"",     "*",   "~",    "$HOME",           "back\\slash", "",
                                            "new\nline", "'",   "=ls",  "\xC3\xBC"};
    // printf repeats its format for each remaining argument, so every word comes back in brackets
    // of its own. If "a b" were split, the output would hold <a><b> and not <a b>.
    std::string script = "printf '<%s>'";
    std::string want;
    for (const auto& w : words) {
        script += " " + quote_word(w, ShellSyntax::Posix);
        want += "<" + w + ">";
    }
    auto out = marnel::platform::run("/bin/sh", {"-c", script});
    // Stops here if the shell could not be run, since the next line reads the result.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, want);
}
