/*
 * Checks that a text with a NUL byte inside is refused whole, with an exact message, before a
 * command acts on it. Commands are looked up by name and run through the same dispatcher call,
 * with a reply object that keeps the outcome as text. The last test builds a real git repository,
 * sends bad texts through the local road and, where offered, the remote one, and then compares the
 * repository with its state before. The NUL texts are built with an explicit length, since a plain
 * C string would lose everything after the NUL.
 */
#include "commands/base/command_ctx.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "platform/process.hpp"
#include "remote/remote_dispatch.hpp"
#include "test_home.hpp"
#include "test_reply.hpp"

using namespace marnel;

namespace {

using test::Answer;

// Runs one command and folds the outcome into "ok:" or "err:" plus the reply's text; an unknown
// name gives "not found". The reply is read as soon as run_call returns, so this suits only
// commands that have answered by then.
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
    // 11 characters of path, the NUL and ".x" make 14. Cut at the NUL it would name another file,
    // /etc/passwd.
    const std::string nul("/etc/passwd\0.x", 14);
    using json::Value;
    struct Case {
        const char* command;
        const char* key;
        Value args;  // the other arguments, valid
    };
    // Every other argument is valid, so the path is the only thing the command can object to.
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
        // The table is const, so the bad path is added to a copy.
        Value args = c.args;
        args[c.key] = nul;
        EXPECT_EQ(call_now(c.command, args), std::string("err:invalid args `") + c.key + "` for command `" + c.command +
                                                 "`: invalid value: string \"/etc/passwd\\0.x\", expected a path "
                                                 "without NUL bytes")
            << c.command;
    }
    // The counter-check: the same path without the NUL is accepted, so the refusals above are due
    // to the NUL and not to the path.
    EXPECT_EQ(call_now("check_file_exists", {{"path", "/etc/passwd"}}), "ok:true");
}

// A program name or an argument holding NUL would be cut there on its way to the system: the
// custom editor command and the terminal's arguments are refused like paths, nothing started.
TEST(ProgramArguments, TextsHoldingNulAreRefusedNeverCutShort) {
    testkit::TempHome home;
    using json::Value;
    // 9 characters, the NUL and 14 more make 24; cut short, it would start "my-editor" without its
    // arguments.
    const std::string cmd("my-editor\0 --evil {file}", 24);
    const std::string arg("--model\0x", 9);
    EXPECT_EQ(call_now("open_in_editor", {{"filePath", "a.txt"}, {"editor", "custom"}, {"customCommand", cmd}}),
              "err:invalid args `customCommand` for command `open_in_editor`: invalid value: string "
              "\"my-editor\\0 --evil {file}\", expected a command line without NUL bytes");
    // The first argument is fine. The message quotes the one that holds the NUL.
    EXPECT_EQ(call_now("pty_spawn", {{"id", "t"}, {"cols", 80}, {"rows", 24}, {"args", Value::array({"-c", arg})}}),
              "err:invalid args `args` for command `pty_spawn`: invalid value: string \"--model\\0x\", expected "
              "arguments without NUL bytes");
}

// git's standard output in `dir`, trimmed of its last line feed.
std::string git_in(const std::string& dir, std::vector<std::string> args) {
    // The identity is passed on the command line, so commits work on a machine where git has none
    // configured.
    args.insert(args.begin(), {"-C", dir, "-c", "user.name=T", "-c", "user.email=t@example.com"});
    auto r = platform::run("git", args);
    // Six entries were put in front, so args[6] is the git subcommand the caller asked for.
    EXPECT_TRUE(r && r->exit_code == 0) << args[6] << ": " << (r ? r->err : r.error());
    std::string out = r ? r->out : std::string();
    // Only the last line feed goes. Leading spaces stay, since they carry meaning in the status
    // output compared below.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A text handed to git, or kept for a program's command line, would be cut at its first NUL and
// the program would act on what comes before: a branch "keep\0wtb" deleted the branch keep. Each
// is refused on both roads before anything is done.
TEST(ProgramTexts, TextsHoldingNulAreRefusedAndNothingIsDone) {
    testkit::TempHome home;
    using json::Value;
    const std::string repo = (home.path() / "repo").string();
    const std::string linked = (home.path() / "linked").string();
    const std::string made = (home.path() / "made").string();
    // Runs in the home because the repository does not exist yet; naming the branch keeps the
    // result independent of git's configured default.
    git_in(home.path().string(), {"init", "-q", "-b", "main", repo});
    // So that a commit the command makes is one git would make.
    git_in(repo, {"config", "user.name", "T"});
    git_in(repo, {"config", "user.email", "t@example.com"});
    home.write("repo/a.txt", "a\n");
    git_in(repo, {"add", "-A"});
    git_in(repo, {"commit", "-q", "-m", "base"});
    // The branch a cut name would hit: "keep\0wtb" read up to its NUL is "keep".
    git_in(repo, {"branch", "keep"});
    git_in(repo, {"worktree", "add", "-q", "-b", "wtb", linked});
    // Leaves a change to commit, so a git_commit that got through would move HEAD.
    home.write("repo/a.txt", "changed\n");
    const std::string head = git_in(repo, {"rev-parse", "HEAD"});

    const std::string cut("keep\0wtb", 8);
    const std::string shown = "\"keep\\0wtb\"";
    // The first three characters are the "ok:" that call_now puts in front. Starting from the
    // current settings leaves one bad field in each of the two copies.
    auto config = Value::parse(call_now("get_config", Value::object()).substr(3));
    Value distro = config, editor = config;
    distro["wslDistro"] = cut;
    editor["externalEditor"] = "custom";
    editor["externalEditorCommand"] = cut;
    struct Case {
        const char* command;
        Value args;
        const char* key;
        const char* wanted;
        bool remote;  // the remote road offers it too
    };
    const Case cases[] = {
        {"delete_git_worktree",
         {{"projectPath", repo}, {"worktreePath", linked}, {"branch", cut}},
         "branch",
         "a text without NUL bytes",
         false},
        {"create_git_worktree",
         {{"projectPath", repo}, {"worktreePath", made}, {"branch", cut}},
         "branch",
         "a text without NUL bytes",
         false},
        {"git_commit", {{"projectPath", repo}, {"message", cut}}, "message", "a text without NUL bytes", true},
        {"resume_session", {{"sessionId", cut}}, "sessionId", "a text without NUL bytes", true},
        {"set_config", {{"config", distro}}, "config", "a WSL distribution name without NUL bytes", true},
        {"set_config", {{"config", editor}}, "config", "a command line without NUL bytes", true},
        {"set_shell_config",
         {{"config", {{"defaultShell", "wsl"}, {"wslDistro", cut}}}},
         "config",
         "a WSL distribution name without NUL bytes",
         false},
    };
    auto app = app::make_app(nullptr, nullptr);
    for (const auto& c : cases) {
        // Both roads share this ending and differ only in how they name the argument before it.
        const std::string refusal = std::string("invalid value: string ") + shown + ", expected " + c.wanted;
        EXPECT_EQ(call_now(c.command, c.args),
                  std::string("err:invalid args `") + c.key + "` for command `" + c.command + "`: " + refusal)
            << c.command;
        // The remote road is tried only for commands it offers; for the others its error would be
        // a different one.
        if (!c.remote) continue;
        auto r = remote::dispatch_remote_command(c.command, c.args, app);
        EXPECT_FALSE(r) << c.command;
        if (!r) {
            EXPECT_EQ(r.error(), std::string("Invalid argument ") + c.key + ": " + refusal) << c.command;
        }
    }
    // All three branches are still there, "keep" above all, and no new one was made.
    EXPECT_EQ(git_in(repo, {"branch", "--format=%(refname:short)"}), "keep\nmain\nwtb");
    EXPECT_TRUE(std::filesystem::exists(linked));
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD"}), head);
    // A space before the M means changed but not staged, so the refused commit did not even add
    // the file.
    EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), " M a.txt");
    // The refused settings calls must not have written a file either.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".marnel" / "config.powershell.json"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".marnel" / "shell.json"));
}

}  // namespace
