#include "commands/base/command_ctx.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "test_home.hpp"
#include "test_reply.hpp"

using namespace marnel;

namespace {

using test::Answer;

std::string call_now(const std::string& name, const json::Value& args) {
    const commands::CommandEntry* e = app::find_command(name);
    if (!e) return "not found";
    auto reply = std::make_shared<Answer>();
    commands::Call c;
    c.name = name;
    c.args = args;
    c.reply = reply;
    c.app = app::make_app(nullptr, nullptr);
    app::run_call(*e, c);
    return (reply->ok ? "ok:" : "err:") + reply->text;
}

TEST(PathArguments, APathHoldingNulIsRefusedNeverCutShort) {
    testkit::TempHome home;
    const std::string nul("/etc/passwd\0.x", 14);
    using json::Value;
    struct Case {
        const char* command;
        const char* key;
        Value args;  // the other arguments, valid
    };
    const Case cases[] = {
        {"check_file_exists", "path", Value::object()},
        {"check_directory_exists", "path", Value::object()},
        {"is_directory", "path", Value::object()},
        {"is_image_file", "path", Value::object()},
        {"copy_image_to_clipboard", "path", Value::object()},
        {"open_in_editor", "filePath", {{"editor", "code"}}},
        {"get_sessions", "projectPath", Value::object()},
        {"get_hooks", "projectPath", Value::object()},
        {"setup_session_hooks", "projectPath", Value::object()},
        {"pty_spawn", "cwd", {{"id", "t"}, {"cols", 80}, {"rows", 24}}},
        {"pty_set_cwd", "cwd", {{"id", "t"}}},
        {"get_git_status", "projectPath", Value::object()},
        {"create_git_worktree", "worktreePath", {{"projectPath", "/p"}}},
        {"get_mcp_servers", "projectPath", Value::object()},
        {"uninstall_skill_by_path", "path", Value::object()},
        {"add_directory", "path", {{"projectPath", "/p"}}},
    };
    for (const auto& c : cases) {
        Value args = c.args;
        args[c.key] = nul;
        EXPECT_EQ(call_now(c.command, args), std::string("err:invalid args `") + c.key + "` for command `" + c.command +
                                                 "`: invalid value: string \"/etc/passwd\\0.x\", expected a path "
                                                 "without NUL bytes")
            << c.command;
    }
    EXPECT_EQ(call_now("check_file_exists", {{"path", "/etc/passwd"}}), "ok:true");
}

// A program name or an argument holding NUL would be cut there on its way to the system: the
// custom editor command and the terminal's arguments are refused like paths, nothing started.
TEST(ProgramArguments, TextsHoldingNulAreRefusedNeverCutShort) {
    testkit::TempHome home;
    using json::Value;
    const std::string cmd("my-editor\0 --evil {file}", 24);
    const std::string arg("--model\0x", 9);
    EXPECT_EQ(call_now("open_in_editor", {{"filePath", "a.txt"}, {"editor", "custom"}, {"customCommand", cmd}}),
              "err:invalid args `customCommand` for command `open_in_editor`: invalid value: string "
              "\"my-editor\\0 --evil {file}\", expected a command line without NUL bytes");
    EXPECT_EQ(call_now("pty_spawn", {{"id", "t"}, {"cols", 80}, {"rows", 24}, {"args", Value::array({"-c", arg})}}),
              "err:invalid args `args` for command `pty_spawn`: invalid value: string \"--model\\0x\", expected "
              "arguments without NUL bytes");
}

}  // namespace
