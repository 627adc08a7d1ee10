/*
 * Runs the two set-ups that put the app's hooks and status line into the agent's settings.json,
 * and checks what they keep, add, refuse and back up. The fixture tests work on files in a
 * temporary home and look at their text or parsed value afterwards; the rule tests call the
 * merging functions directly on JSON values. The set-ups differ on comments: the session hooks
 * refuse a file that has them, while the status line accepts it and writes it back without them,
 * so the order of calls matters. The last test kills both set-ups at their steps and runs them
 * again.
 */
#include "commands/hooks/agent_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/hooks/session_events.hpp"
#include "commands/hooks/setup.hpp"
#include "commands/hooks/status_data.hpp"
#include "hookbridge_home.hpp"
#include "kill_steps.hpp"

namespace fs = std::filesystem;
namespace hooks = marnel::hooks;
using marnel::json::to_node;
using marnel::json::to_value;
using marnel::json::Value;
namespace as = marnel::hooks::agent_settings;

namespace {

const char* kUserSettings = R"J({
  // the user's own settings
  "permissions": {"allow": ["Bash(ls)"]},
  "statusLine": {"type": "command", "command": "~/bin/my-status.sh", "padding": 2},
  /* hooks of the user's own */
  "hooks": {
    "Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "~/bin/my-session-hook.sh"}]}],
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "echo pre"}]}]
  },
  "model": "caf\u00e9"
})J";

// The events the app adds its entry to. PreToolUse is not one of them, so the user's hook there
// must come through unchanged.
const char* kEvents[] = {"SessionStart", "SessionEnd", "Stop", "Notification", "PermissionRequest", "UserPromptSubmit"};

class AgentSettings : public marnel::testing::TempHome {
protected:
    std::string hook_command() const { return (data() / "hooks" / "session-hook.sh").string(); }
    std::string statusline_command() const {
        return "tee \"" + (data() / "status-data.json").string() + "\" > /dev/null";
    }
    Value settings_value() const { return Value::parse(read(settings())); }
};

TEST_F(AgentSettings, SessionHooksRefuseAFileWithCommentsAndLeaveItByteIdentical) {
    write(settings(), kUserSettings);
    auto s = hooks::setup::setup_session_hooks();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Failed to parse settings.json: ")) << s.error();
    EXPECT_TRUE(s.error().ends_with(". Please fix the JSON syntax manually.")) << s.error();
    EXPECT_EQ(read(settings()), kUserSettings);
    // The steps before the settings file have been done.
    EXPECT_TRUE(fs::exists(events()));
    EXPECT_TRUE(fs::exists(data() / "hooks" / "session-hook.sh"));
}

// The status line has to go first: its rewrite removes the comments that would make the session
// hooks refuse the file.
TEST_F(AgentSettings, StatuslineKeepsTheOtherKeysMakesTheBackupThenSessionHooksJoinTheUsersHooks) {
    write(settings(), kUserSettings);
    ASSERT_TRUE(hooks::setup::setup_statusline());
    EXPECT_EQ(read(fs::path(settings().string() + ".marnel-backup")), kUserSettings);
    Value v = settings_value();
    // The user's type and padding stay and the command alone is replaced, since it was not the
    // app's own; MergeStatusline below has the other case.
    EXPECT_EQ(v["statusLine"], (Value{{"type", "command"}, {"command", statusline_command()}, {"padding", 2}}));
    EXPECT_EQ(v["permissions"], Value::parse(R"J({"allow": ["Bash(ls)"]})J"));
    EXPECT_EQ(v["model"], "caf\u00e9");
    EXPECT_EQ(read(settings()).find("//"), std::string::npos);
    EXPECT_NE(read(settings()).find("\"caf\xC3\xA9\""), std::string::npos) << "non-ASCII written as UTF-8";

    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    v = settings_value();
    Value app_entry = as::hook_entry(hook_command());
    for (const char* e : kEvents) {
        ASSERT_TRUE(v["hooks"][e].is_array()) << e;
        EXPECT_EQ(v["hooks"][e].back(), app_entry) << e;
    }
    ASSERT_EQ(v["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(v["hooks"]["Stop"][0]["hooks"][0]["command"], "~/bin/my-session-hook.sh");
    EXPECT_EQ(v["hooks"]["PreToolUse"],
              Value::parse(R"([{"matcher": "Bash", "hooks": [{"type": "command", "command": "echo pre"}]}])"));
    EXPECT_EQ(v["statusLine"]["padding"], 2);

    // Running both set-ups again changes nothing, byte for byte; the backup is not touched.
    std::string once = read(settings());
    std::string backup = read(fs::path(settings().string() + ".marnel-backup"));
    // Each set-up must recognise its own command in the file. If the second run took a new backup,
    // it would replace the user's original with a text the app has already changed.
    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    ASSERT_TRUE(hooks::setup::setup_statusline());
    EXPECT_EQ(read(settings()), once);
    EXPECT_EQ(read(fs::path(settings().string() + ".marnel-backup")), backup);
}

TEST_F(AgentSettings, NoSettingsFileGivesHooksOnlyAndNoBackup) {
    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    std::string cmd = hook_command();
    // Compares the whole text: two-space steps, "command" before "type" and, below, events in
    // alphabetical order rather than that of kEvents, as keys are written sorted. The text ends at
    // the last brace with no newline.
    std::string entry = "      {\n        \"hooks\": [\n          {\n            \"command\": \"" + cmd +
                        "\",\n            \"type\": \"command\"\n          }\n        ]\n      }\n";
    std::string want = "{\n  \"hooks\": {\n";
    const char* sorted[] = {"Notification", "PermissionRequest", "SessionEnd", "SessionStart",
                            "Stop",         "UserPromptSubmit"};
    for (int i = 0; i < 6; ++i)
        want += std::string("    \"") + sorted[i] + "\": [\n" + entry + "    ]" + (i < 5 ? ",\n" : "\n");
    want += "  }\n}";
    EXPECT_EQ(read(settings()), want);

    fs::remove(settings());
    ASSERT_TRUE(hooks::setup::setup_statusline());
    EXPECT_EQ(settings_value(), (Value{{"statusLine", {{"type", "command"}, {"command", statusline_command()}}}}));
    EXPECT_FALSE(fs::exists(settings().string() + ".marnel-backup"));
    EXPECT_EQ(read(data() / "status-data.json"), "");
}

TEST_F(AgentSettings, TheInstalledHookScriptIsExecutable) {
    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    struct stat st {};
    ASSERT_EQ(::stat((data() / "hooks" / "session-hook.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(AgentSettings, AFileThatIsNoObjectIsLeftAlone) {
    // The last two are objects, but their "hooks" is not, so there is nowhere to add events
    // without throwing away the user's value. The status line does not go into "hooks" and is
    // tried with wrong top-level kinds alone.
    for (const char* text : {"[1, 2]", "\"text\"", "{\"hooks\": [1]}", "{\"hooks\": 5}"}) {
        write(settings(), text);
        EXPECT_FALSE(hooks::setup::setup_session_hooks()) << text;
        EXPECT_EQ(read(settings()), text);
    }
    for (const char* text : {"[1, 2]", "7"}) {
        write(settings(), text);
        EXPECT_FALSE(hooks::setup::setup_statusline()) << text;
        EXPECT_EQ(read(settings()), text);
    }
    // null is treated as an empty document, unlike the other values that are no object: the hooks
    // are written in its place.
    write(settings(), "null");
    EXPECT_TRUE(hooks::setup::setup_session_hooks());
    EXPECT_TRUE(settings_value()["hooks"]["Stop"].is_array());
}

TEST_F(AgentSettings, BridgeFilesThatExistButMayNotBeWrittenAreLeftAlone) {
    // Immutable, as root ignores mode bits: the files are only made when missing.
    const fs::path status = data() / "status-data.json";
    write(events(), "e");
    write(status, "s");
    auto chattr = [](const char* flag, const fs::path& p) {
        return std::system(("chattr " + std::string(flag) + " '" + p.string() + "' 2>/dev/null").c_str()) == 0;
    };
    // If the first flag took and the second did not, the first has to be lifted again before
    // skipping, or the temporary home could not be deleted. Setting the flag needs privileges and
    // a file system that has it, hence the skip.
    if (!chattr("+i", events()) || !chattr("+i", status)) {
        chattr("-i", events());
        GTEST_SKIP() << "no immutable files here";
    }
    // All four calls are made and their results kept before anything is checked: a failing ASSERT
    // leaves the test at once, and the flags would then still be set.
    auto event_path = marnel::hooks::session_events::get_session_event_path();
    auto status_path = marnel::hooks::status_data::get_status_data_path();
    // From here hooks also names a local variable. The next line still reaches the namespace,
    // because a name before :: is looked up among namespaces and types, not variables.
    auto hooks = hooks::setup::setup_session_hooks();
    auto statusline = hooks::setup::setup_statusline();
    chattr("-i", events());
    chattr("-i", status);
    EXPECT_TRUE(event_path) << event_path.error();
    EXPECT_TRUE(status_path) << status_path.error();
    ASSERT_TRUE(hooks) << hooks.error();
    ASSERT_TRUE(statusline) << statusline.error();
    EXPECT_EQ(read(events()), "e");
    EXPECT_EQ(read(status), "s");
    EXPECT_TRUE(settings_value()["hooks"]["Stop"].is_array());
    EXPECT_EQ(settings_value()["statusLine"]["command"], statusline_command());
}

TEST_F(AgentSettings, AFailedBackupIsLoggedAndTheSettingsAreStillWritten) {
    write(settings(), R"({"statusLine": {"command": "other"}})");
    fs::create_directories(settings().string() + ".marnel-backup");  // cannot be replaced by a file
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(hooks::setup::setup_statusline());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Warning: Failed to create backup of settings.json: "), std::string::npos) << log;
    EXPECT_EQ(settings_value()["statusLine"]["command"], statusline_command());
}

TEST_F(AgentSettings, ALinkedSettingsFileStaysALink) {
    fs::path real = root_ / "dotfiles" / "claude-settings.json";
    write(real, "{\"theme\": \"dark\"}");
    fs::create_directories(settings().parent_path());
    fs::create_symlink(real, settings());
    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_EQ(Value::parse(read(real))["theme"], "dark");
    EXPECT_TRUE(Value::parse(read(real))["hooks"]["Stop"].is_array());
}

TEST_F(AgentSettings, KeysTheAppDoesNotTouchKeepTheirExactText) {
    write(settings(), R"({"big": 123456789012345678901234567890, "ratio": 1.50, "huge": 1e400, "hooks": {"Stop": [)"
                      R"({"hooks": [{"type": "command", "command": "mine", "timeout": 1e2}]}]}})");
    ASSERT_TRUE(hooks::setup::setup_statusline());
    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    std::string text = read(settings());
    // Read as doubles, these would come back as 1.2345678901234568e+29, 1.5, infinity and 100. The
    // commas in the searches mark the end of the number; "timeout" was last in its object but gets
    // one, since keys are written sorted and "type" follows it.
    EXPECT_NE(text.find("\"big\": 123456789012345678901234567890,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ratio\": 1.50,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"huge\": 1e400,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"timeout\": 1e2,"), std::string::npos) << text;
}

TEST_F(AgentSettings, AReadOnlySettingsFileIsRefusedWithTheInstallersError) {
    write(settings(), R"({"theme": "dark"})");
    ::chmod(settings().c_str(), 0444);
    // A rename over a read-only file succeeds if its folder can be written, so mode 0444 alone
    // would not stop a whole-file replacement; both set-ups are expected to refuse all the same.
    for (auto setup : {&hooks::setup::setup_session_hooks, &hooks::setup::setup_statusline}) {
        auto s = setup();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "Failed to write settings: Permission denied (os error 13)");
        EXPECT_EQ(read(settings()), R"({"theme": "dark"})");
    }
}

TEST_F(AgentSettings, TheBackupOfAPrivateFileIsPrivateToo) {
    write(settings(), R"({"env": {"API_KEY": "secret"}})");
    ::chmod(settings().c_str(), 0600);
    ASSERT_TRUE(hooks::setup::setup_statusline());
    struct stat st {};
    ASSERT_EQ(::stat((settings().string() + ".marnel-backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(settings().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentSettings, ADanglingOrLoopingLinkIsNeverReplacedByAFile) {
    fs::create_directories(settings().parent_path());
    fs::path target = root_ / "dotfiles" / "settings.json";
    fs::create_directories(target.parent_path());
    fs::create_symlink(target, settings());
    ASSERT_TRUE(hooks::setup::setup_session_hooks());
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_TRUE(Value::parse(read(target))["hooks"]["Stop"].is_array());

    fs::remove(settings());
    // A link to itself cannot be resolved, so there is no file to write to. The set-up must fail
    // and leave the link there.
    fs::create_symlink(settings(), settings());
    auto s = hooks::setup::setup_session_hooks();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Failed to ")) << s.error();
    EXPECT_TRUE(fs::is_symlink(settings()));
}

TEST(AgentSettingsRules, OwnCommandsAreTheOnesInTheAppsHooksFolder) {
    EXPECT_TRUE(as::is_own_hook_command("/home/u/.marnel/hooks/session-hook.sh"));
    EXPECT_TRUE(as::is_own_hook_command("C:\\Users\\u\\.marnel\\hooks\\session-hook.cmd"));
    // The script's name is not enough, nor is the .marnel folder: the command has to lie in
    // .marnel/hooks, with either kind of slash.
    EXPECT_FALSE(as::is_own_hook_command("~/bin/my-session-hook.sh"));
    EXPECT_FALSE(as::is_own_hook_command("/home/u/.marnel/other.sh"));
    // Status line commands are judged more loosely: slashes of either kind, doubled backslashes
    // and even a bare statusline-hook.sh with no folder count as the app's own.
    for (const char* c : {"tee \"C:/u/.marnel/status-data.json\" > /dev/null", "x .marnel\\\\status-data.json",
                          "statusline-hook.sh", "powershell -File C:/u/.marnel/hooks/statusline-hook.ps1"})
        EXPECT_TRUE(as::is_own_statusline_command(c)) << c;
    EXPECT_FALSE(as::is_own_statusline_command("~/bin/my-status.sh"));
}

TEST(AgentSettingsRules, AddHookEntry) {
    const std::string cmd = "/h/.marnel/hooks/session-hook.sh";
    const Value entry = as::hook_entry(cmd);
    const Value user = Value::parse(R"({"hooks": [{"type": "command", "command": "~/my-session-hook.sh"}]})");
    const Value old_own = as::hook_entry("C:\\Users\\u\\.marnel\\hooks\\session-hook.cmd");
    struct Case {
        const char* what;
        Value list, want;
    };
    // An entry whose command is already in the list, nested or direct, leaves the list as it is,
    // older own entries included. Where it is missing, older own entries go and the new one is
    // added last: {user, old_own, 5} becomes {user, 5, entry}, and even the stray 5 stays.
    const Case cases[] = {
        {"empty", Value::array(), Value::array({entry})},
        {"not a list", Value::parse("{\"a\": 1}"), Value::array({entry})},
        {"already there, nested, beside an old own entry", Value::array({old_own, user, entry}),
         Value::array({old_own, user, entry})},
        {"already there, direct", Value::array({Value{{"command", cmd}}}), Value::array({Value{{"command", cmd}}})},
        {"old own entry dropped, user's kept in order", Value::array({user, old_own, 5}),
         Value::array({user, 5, entry})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_value(as::add_hook_entry(to_node(c.list), to_node(entry), cmd)), c.want) << c.what;
}

TEST(AgentSettingsRules, MergeStatusline) {
    const std::string cmd = "tee \"/h/.marnel/status-data.json\" > /dev/null";
    struct Case {
        const char* doc;
        bool changed;
        const char* want;
    };
    // An own command from another folder has the whole object replaced, so type "x" and padding 1
    // go. With a command of the user's, just the command changes and both stay. A statusLine that
    // is null, or has no command or a command that is no string, is left alone and reported as
    // unchanged.
    const Case cases[] = {
        {"{}", true,
         R"({"statusLine": {"type": "command", "command": "tee \"/h/.marnel/status-data.json\" > /dev/null"}})"},
        {R"({"statusLine": {"type": "command", "command": "tee \"/h/.marnel/status-data.json\" > /dev/null"}})", false,
         nullptr},
        {R"({"statusLine": {"type": "x", "command": "tee /old/.marnel/status-data.json", "padding": 1}})", true,
         R"({"statusLine": {"type": "command", "command": "tee \"/h/.marnel/status-data.json\" > /dev/null"}})"},
        {R"({"statusLine": {"type": "x", "command": "mine", "padding": 1}})", true,
         R"({"statusLine": {"type": "x", "command": "tee \"/h/.marnel/status-data.json\" > /dev/null", "padding": 1}})"},
        {R"({"statusLine": null})", false, nullptr},
        {R"({"statusLine": {"padding": 1}})", false, nullptr},
        {R"({"statusLine": {"command": 5}})", false, nullptr},
    };
    for (const auto& c : cases) {
        marnel::shared_json::Document doc(to_node(Value::parse(c.doc)));
        auto r = as::merge_statusline(doc, cmd);
        ASSERT_TRUE(r) << c.doc;
        EXPECT_EQ(*r, c.changed) << c.doc;
        EXPECT_EQ(to_value(doc.root()), Value::parse(c.want ? c.want : c.doc)) << c.doc;
    }
}

}  // namespace

TEST_F(AgentSettings, BothSetUpsKilledAtAnyStepAreFinishedByTheNextRun) {
    // The user's settings without comments (the session hooks refuse those); each set-up killed
    // at each of its steps, then run again, ends where one whole run of both ends.
    const std::string users =
        R"J({"model": "m", "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "mine"}]}]}})J";
    // The data folder and the backup have to go too: left from an earlier run, they would let a
    // step find its work already done.
    auto arrange = [&] {
        fs::remove_all(data());
        write(settings(), users);
        fs::remove(fs::path(settings().string() + ".marnel-backup"));
    };
    auto both = [] {
        (void)hooks::setup::setup_statusline();
        (void)hooks::setup::setup_session_hooks();
    };
    arrange();
    both();
    const std::string whole = read(settings()), script = read(data() / "hooks" / "session-hook.sh");
    auto steps = marnel::testkit::kill_at_every_step(arrange, both, [&](const std::string&) {
        // Whatever is there parses: each file is replaced whole or not at all.
        EXPECT_NO_THROW(Value::parse(read(settings())));
        ASSERT_TRUE(hooks::setup::setup_statusline());
        ASSERT_TRUE(hooks::setup::setup_session_hooks());
        EXPECT_EQ(read(settings()), whole);
        EXPECT_EQ(read(data() / "hooks" / "session-hook.sh"), script);
        struct stat st {};
        ASSERT_EQ(::stat((data() / "hooks" / "session-hook.sh").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        // A kill after the settings were written must not lead the rerun to back up the app's
        // version: the backup still has to be the user's text.
        EXPECT_EQ(read(fs::path(settings().string() + ".marnel-backup")), users);
    });
    // Without this the test would pass when no step was found, as the checks above would not have
    // run.
    EXPECT_FALSE(steps.empty());
}
