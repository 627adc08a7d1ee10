#include "commands/hooks/wsl.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/hooks/scripts.hpp"
#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "hookbridge_home.hpp"
#include "platform/wsl.hpp"

namespace fs = std::filesystem;
using marnel::json::Value;

namespace {

// WSL mode with the stand-in wsl.exe: the distribution's home is a folder of its own, and the
// Windows home (this test's HOME) has no drive letter, so the distribution sees it unchanged.
class WslHooks : public marnel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        distro_home = root_ / "distro-home";
        fs::create_directories(distro_home);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (std::string(MARNEL_SOURCE_DIR) + "/tests/standins/hookbridge:" + old_path_).c_str(), 1);
        ::setenv("WSL_STANDIN_HOME", distro_home.c_str(), 1);
        ::setenv("WSL_STANDIN_LOG", (root_ / "wsl.log").c_str(), 1);
        ::unsetenv("WSL_STANDIN_PYTHON");
        write(data() / "shell.json", R"({"defaultShell": "wsl", "wslDistro": "Debian"})");
        // The stand-in is a script: on a loaded machine it takes longer than the real limit.
        marnel::platform::seams().wsl_time_limit = std::chrono::minutes(5);
    }
    void TearDown() override {
        marnel::platform::seams().wsl_time_limit = marnel::platform::kHelperTimeLimit;
        ::setenv("PATH", old_path_.c_str(), 1);
        TempHome::TearDown();
    }
    fs::path distro_settings() const { return distro_home / ".claude" / "settings.json"; }
    std::string hook_path() const { return (data() / "hooks" / "session-hook.sh").string(); }

    fs::path distro_home;

private:
    std::string old_path_;
};

TEST_F(WslHooks, WithoutADistributionNothingIsCreated) {
    write(data() / "shell.json", R"({"defaultShell": "wsl"})");
    auto s = marnel::hooks::setup::setup_session_hooks();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "No WSL distro configured");
    EXPECT_EQ(marnel::hooks::setup::setup_statusline().error(), "No WSL distro configured");
    EXPECT_FALSE(fs::exists(events()));
    EXPECT_FALSE(fs::exists(data() / "status-data.json"));
    EXPECT_FALSE(fs::exists(root_ / "wsl.log"));
}

TEST_F(WslHooks, AFreshDistributionGetsTheOneLineDocumentAndAWorkingHook) {
    ASSERT_TRUE(marnel::hooks::setup::setup_session_hooks());
    std::string entry = R"([{"hooks":[{"type":"command","command":")" + hook_path() + R"("}]}])";
    EXPECT_EQ(read(distro_settings()), R"({"hooks":{"SessionStart":)" + entry + R"(,"SessionEnd":)" + entry +
                                           R"(,"Stop":)" + entry + R"(,"Notification":)" + entry +
                                           R"(,"PermissionRequest":)" + entry + R"(,"UserPromptSubmit":)" + entry +
                                           "}}\n");
    // The mount check, then the script.
    EXPECT_EQ(read(root_ / "wsl.log"), "-d Debian -- sh -c test -d /mnt/host/c && echo host\n-d Debian -e sh -c \n");
    struct stat st {};
    ASSERT_EQ(::stat(hook_path().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(read(events()), "");

    // The agent inside the distribution runs the registered command with the event on stdin.
    std::string cmd = Value::parse(read(distro_settings()))["hooks"]["Stop"][0]["hooks"][0]["command"];
    ASSERT_EQ(
        std::system(("echo '{\"hook_event_name\":\"Stop\",\"session_id\":\"w1\"}' | sh -c '" + cmd + "'").c_str()), 0);
    auto got = marnel::hooks::session_events::read_session_events();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].session_id, "w1");

    ASSERT_TRUE(marnel::hooks::setup::setup_statusline());  // an existing file: merged
    EXPECT_EQ(
        Value::parse(read(distro_settings()))["statusLine"],
        (Value{{"type", "command"}, {"command", "tee " + (data() / "status-data.json").string() + " > /dev/null"}}));
    EXPECT_EQ(read(data() / "status-data.json"), "");
}

TEST_F(WslHooks, MergeKeepsTheUsersEntriesAndMovesTheAppsToTheEnd) {
    write(distro_settings(), R"({"statusLine": {"type": "command", "command": "mine"},
      "model": "caf\u00e9",
      "hooks": {
        "Stop": [{"hooks": [{"type": "command", "command": "/old/.marnel/hooks/session-hook.sh"}]},
                 {"hooks": [{"type": "command", "command": "~/my-session-hook.sh"}]},
                 {"matcher": "", "command": "C:\\u\\.marnel\\hooks\\x.cmd"},
                 {"hooks": [{"type": "command", "command": "say done"}]}],
        "PreToolUse": [{"hooks": [{"type": "command", "command": "/old/.marnel/hooks/session-hook.sh"}]}]}})");
    ASSERT_TRUE(marnel::hooks::setup::setup_session_hooks());
    std::string text = read(distro_settings());
    EXPECT_NE(text.find("\"caf\\u00e9\""), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    Value v = Value::parse(text);
    Value app = Value::parse(R"({"hooks":[{"type":"command","command":")" + hook_path() + R"("}]})");
    EXPECT_EQ(v["statusLine"]["command"], "mine");
    EXPECT_EQ(v["hooks"]["Stop"],
              Value::array({Value::parse(R"({"hooks": [{"type": "command", "command": "~/my-session-hook.sh"}]})"),
                            Value::parse(R"({"hooks": [{"type": "command", "command": "say done"}]})"), app}));
    for (const char* e : {"SessionStart", "SessionEnd", "Notification", "PermissionRequest", "UserPromptSubmit"})
        EXPECT_EQ(v["hooks"][e], Value::array({app})) << e;
    EXPECT_EQ(v["hooks"]["PreToolUse"].size(), 1u) << "events outside the six are not touched";

    std::string once = read(distro_settings());
    ASSERT_TRUE(marnel::hooks::setup::setup_session_hooks());
    EXPECT_EQ(read(distro_settings()), once);
}

// The merge writes what the agent reads back as it was: a number beyond a double keeps its text
// (Python alone would write Infinity, no JSON), and half a surrogate pair its escape. NaN, which
// the agent refuses, leaves the file as it is.
TEST_F(WslHooks, TheMergeKeepsWhatTheAgentReadsAndRefusesWhatItDoesNot) {
    write(distro_settings(), R"({"huge": 1e400, "small": -1E+999, "tiny": 1e-400, "lone": "fix \ud83d",)"
                             R"( "big": 123456789012345678901234567890, "name": "\u0000marnel-number-0"})");
    ASSERT_TRUE(marnel::hooks::setup::setup_session_hooks());
    ASSERT_TRUE(marnel::hooks::setup::setup_statusline());
    std::string text = read(distro_settings());
    for (const char* kept : {R"("huge": 1e400,)", R"("small": -1E+999,)", R"("tiny": 0.0,)", R"("lone": "fix \ud83d",)",
                             R"("big": 123456789012345678901234567890,)", R"("name": "\u0000marnel-number-0",)"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    EXPECT_TRUE(marnel::json::parse_agent_node(text).ok()) << text;

    for (const char* refused : {R"({"n": NaN})", R"({"n": -Infinity})"}) {
        write(distro_settings(), refused);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(marnel::hooks::setup::setup_session_hooks());
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[setup_session_hooks_wsl] Warning: Failed to update ~/.claude/settings.json: "),
                  std::string::npos)
            << log;
        EXPECT_EQ(read(distro_settings()), refused);
    }
}

TEST_F(WslHooks, FailuresInsideTheDistributionAreLoggedAndAnsweredAsSuccess) {
    write(distro_settings(), "{ not json");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(marnel::hooks::setup::setup_session_hooks());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[setup_session_hooks_wsl] Warning: Failed to update ~/.claude/settings.json: "),
              std::string::npos)
        << log;
    EXPECT_EQ(read(distro_settings()), "{ not json");

    write(distro_settings(), R"({"hooks": {}})");
    ::setenv("WSL_STANDIN_PYTHON", "missing", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(marnel::hooks::setup::setup_statusline());
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[setup_statusline_wsl] Warning: sh: 1: python3: not found"), std::string::npos) << log;
    EXPECT_EQ(read(distro_settings()), R"({"hooks": {}})");
}

// A home path that holds a line with the old here-document's end word and a command after it:
// the distribution runs nothing of it, and the hook script and settings still name that path.
TEST_F(WslHooks, AHomePathNeverRunsAsCommands) {
    fs::path marker = root_ / "injected";
    home = root_ / ("h\nHOOKEOF\ntouch " + marker.string() + "\nPYEOF\ntouch " + marker.string() + "\nx");
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    write(data() / "shell.json", R"({"defaultShell": "wsl", "wslDistro": "Debian"})");
    ASSERT_TRUE(marnel::hooks::setup::setup_session_hooks());
    ASSERT_TRUE(marnel::hooks::setup::setup_statusline());  // the merge branch, with the settings there
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(read(hook_path()), marnel::hooks::scripts::session_hook_sh_script(events().string()));
    Value v = Value::parse(read(distro_settings()));
    EXPECT_EQ(v["hooks"]["Stop"][0]["hooks"][0]["command"], marnel::hooks::scripts::sh_word(hook_path()));
    EXPECT_EQ(v["statusLine"]["command"],
              "tee " + marnel::hooks::scripts::sh_word((data() / "status-data.json").string()) + " > /dev/null");
}

// A distribution that does not answer within the time limit has installed nothing that can be
// counted on: both installers fail with the time limit's text.
TEST_F(WslHooks, AHelperCutAtItsTimeLimitIsAFailure) {
    auto& limit = marnel::platform::seams().wsl_time_limit;
    const auto old = limit;
    limit = std::chrono::milliseconds(300);
    ::setenv("WSL_STANDIN_HANG", "1", 1);
    auto hooks = marnel::hooks::setup::setup_session_hooks();
    auto status = marnel::hooks::setup::setup_statusline();
    ::unsetenv("WSL_STANDIN_HANG");
    limit = old;
    ASSERT_FALSE(hooks);
    EXPECT_EQ(hooks.error(), "wsl.exe did not finish within 300 ms");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "wsl.exe did not finish within 300 ms");
    EXPECT_FALSE(fs::exists(distro_settings()));
}

// The merge program runs in whatever folder the app was started in (a repository, say): a module
// of the standard library's name there is never what it imports.
TEST_F(WslHooks, WhatTheAgentWritesWhileTheMergeRunsIsKept) {
    // The agent rewrites its settings inside the distribution and takes no lock of ours: a write
    // of its own after the merge read the file and before it replaced it is merged into too.
    ::setenv("WSL_STANDIN_PYTHON", "agent-writes", 1);
    for (auto setup : {&marnel::hooks::setup::setup_session_hooks, &marnel::hooks::setup::setup_statusline}) {
        write(distro_settings(), R"({"model": "m"})");
        ASSERT_TRUE(setup());
        Value v = Value::parse(read(distro_settings()));
        EXPECT_EQ(v["model"], "m");
        EXPECT_TRUE(v.contains("agentWrote")) << v.dump();
        EXPECT_TRUE(v.contains("hooks") || v.contains("statusLine")) << v.dump();
    }
}

TEST_F(WslHooks, TheMergeImportsNothingFromTheAppsFolder) {
    fs::path folder = root_ / "repo";
    fs::path marker = root_ / "imported";
    for (const char* module : {"json.py", "tempfile.py"})
        write(folder / module, "open(" + Value(marker.string()).dump() + ", 'w').close()\n");
    write(distro_settings(), R"({"model": "m"})");
    const fs::path old = fs::current_path();
    fs::current_path(folder);
    auto hooks = marnel::hooks::setup::setup_session_hooks();
    auto status = marnel::hooks::setup::setup_statusline();
    fs::current_path(old);
    ASSERT_TRUE(hooks);
    ASSERT_TRUE(status);
    EXPECT_FALSE(fs::exists(marker));
    Value v = Value::parse(read(distro_settings()));
    EXPECT_EQ(v["model"], "m");
    EXPECT_EQ(v["hooks"]["Stop"][0]["hooks"][0]["command"], marnel::hooks::scripts::sh_word(hook_path()));
    EXPECT_TRUE(v.contains("statusLine"));
}

}  // namespace
