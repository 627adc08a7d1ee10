/*
 * Checks the command table, the wrapper that decodes arguments and answers a call, and the
 * dispatcher that runs calls in the background. Calls take two routes: call_now and run_call
 * finish before they return, so the answer can be read at once, while invoke_dispatch returns
 * early and the test waits for the answer. Either way the answer goes through a Reply into a
 * Captured shared with the test, which counts answers, since being answered exactly once is the
 * rule most tests come back to. Error texts are compared in full because they are part of the
 * interface.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "platform/wsl.hpp"
#include "test_home.hpp"

using namespace marnel;

namespace {

// Written out by hand and not taken from the table, so a command lost, renamed or added there
// shows up as a difference. A new command needs its name here and the count of 83 raised in the
// test below.
const char* kAllNames[] = {"check_claude_installed",
                           "check_directory_exists",
                           "check_file_exists",
                           "copy_image_to_clipboard",
                           "is_directory",
                           "is_image_file",
                           "open_in_editor",
                           "play_notification_sound",
                           "set_window_vibrancy",
                           "get_confinement_notice",
                           "start_native_capture",
                           "get_config",
                           "set_config",
                           "get_shell_config",
                           "set_shell_config",
                           "get_model",
                           "get_current_project_path",
                           "run_doctor",
                           "get_sessions",
                           "resume_session",
                           "delete_session",
                           "get_last_message",
                           "search_sessions",
                           "pty_spawn",
                           "pty_write",
                           "pty_resize",
                           "pty_kill",
                           "pty_get_cwd",
                           "pty_set_cwd",
                           "setup_session_hooks",
                           "setup_statusline",
                           "read_session_event",
                           "read_session_events",
                           "clear_session_event",
                           "read_status_data",
                           "load_session_status",
                           "save_session_status",
                           "get_status_data_path_cmd",
                           "get_session_event_path_cmd",
                           "get_hooks",
                           "get_repositories",
                           "add_repository",
                           "remove_repository",
                           "get_git_status",
                           "get_git_branches",
                           "get_git_commits",
                           "get_git_diff",
                           "get_git_worktrees",
                           "git_commit",
                           "git_push",
                           "create_git_worktree",
                           "delete_git_worktree",
                           "get_mcp_servers",
                           "get_available_mcp_servers",
                           "fetch_mcp_registry",
                           "install_mcp_server",
                           "uninstall_mcp_server",
                           "connect_mcp_server",
                           "disconnect_mcp_server",
                           "update_mcp_server_config",
                           "get_skills",
                           "get_available_skills",
                           "fetch_quorvel",
                           "search_quorvel",
                           "install_skill",
                           "install_skill_from_quorvel",
                           "uninstall_skill",
                           "uninstall_skill_by_path",
                           "get_agents",
                           "list_agent_teams",
                           "get_teams_directory_path",
                           "read_team_config",
                           "read_team_tasks",
                           "scan_all_teams",
                           "scan_team_inboxes",
                           "get_plugins",
                           "get_permissions",
                           "get_directories",
                           "add_directory",
                           "remove_directory",
                           "start_remote_server",
                           "stop_remote_server",
                           "get_remote_server_info"};

// Commands whose entries must say that they take no arguments. One that begins to read an argument
// has to leave this list.
const char* kNoArgNames[] = {"check_claude_installed",
                             "clear_session_event",
                             "get_available_mcp_servers",
                             "get_available_skills",
                             "get_confinement_notice",
                             "get_current_project_path",
                             "get_model",
                             "get_repositories",
                             "get_session_event_path_cmd",
                             "get_shell_config",
                             "get_status_data_path_cmd",
                             "get_teams_directory_path",
                             "list_agent_teams",
                             "play_notification_sound",
                             "read_session_event",
                             "read_session_events",
                             "read_status_data",
                             "run_doctor",
                             "scan_all_teams",
                             "setup_statusline",
                             "start_native_capture"};

// Where an answer lands, possibly from another thread. answers is a count and not a flag, so a
// second answer can be told from the first; m guards the fields and cv wakes a waiting test.
struct Captured {
    std::mutex m;
    std::condition_variable cv;
    int answers = 0;
    bool ok = false;
    std::string text;
};

class CaptureReply : public commands::Reply {
public:
    // Shares ownership of the Captured, so an answer that arrives after a test has stopped early
    // still has somewhere valid to go.
    explicit CaptureReply(std::shared_ptr<Captured> c) : c_(std::move(c)) {}

protected:
    void on_resolve(std::string t) override { set(true, std::move(t)); }
    void on_reject(std::string t) override { set(false, std::move(t)); }

private:
    void set(bool ok, std::string t) {
        // Count, kind and text change under one lock, so a waiter that sees answers above 0 also
        // sees the text that belongs to it.
        std::lock_guard<std::mutex> g(c_->m);
        ++c_->answers;
        c_->ok = ok;
        c_->text = std::move(t);
        c_->cv.notify_all();
    }
    std::shared_ptr<Captured> c_;
};

// Empty args stand for a call that carried a bytes payload instead of JSON; a call without
// parameters passes an empty object. The call gets an app of its own, so tests do not share one.
commands::Call make_call(const std::string& name, std::optional<json::Value> args, std::shared_ptr<Captured> cap) {
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.reply = std::make_shared<CaptureReply>(cap);
    c.app = app::make_app(nullptr, nullptr);
    return c;
}

// Runs one call's wrapper synchronously and gives its answer ("ok:<json>" or "err:<text>").
std::string call_now(const std::string& name, const std::string& args_json) {
    auto cap = std::make_shared<Captured>();
    const commands::CommandEntry* e = app::find_command(name);
    // An unknown name gives \"not found\", which has neither the \"ok:\" nor the \"err:\" prefix
    // and so cannot pass for an answer.
    if (!e) return "not found";
    commands::Call c = make_call(name, json::Value::parse(args_json), cap);
    // The wrapper answers before it returns, so cap is read below without waiting or locking.
    app::run_call(*e, c);
    return (cap->ok ? "ok:" : "err:") + cap->text;
}

bool wait_answer(Captured& c, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(c.m);
    // The predicate is tested before sleeping too, so an answer that came before the wait is not
    // missed, and a wakeup without an answer goes back to waiting. False means that the limit
    // passed unanswered.
    return c.cv.wait_for(lk, limit, [&] { return c.answers > 0; });
}

TEST(CommandTable, HoldsExactlyTheEightyThreeNames) {
    std::set<std::string_view> expected(std::begin(kAllNames), std::end(kAllNames));
    // A name listed twice above would collapse in the set. The size check catches that before the
    // two sets are compared.
    ASSERT_EQ(expected.size(), 83u);
    std::set<std::string_view> actual;
    for (const auto& e : app::command_table()) actual.insert(e.name);
    EXPECT_EQ(actual, expected);
    // find_command is used without a null check: a name missing from the table would crash here,
    // so names in this list must also stand in the full one.
    for (const char* n : kNoArgNames) EXPECT_FALSE(app::find_command(n)->takes_args()) << n;
}

TEST(CommandTable, RefusesANameDeclaredTwice) {
    // A body that is good enough to declare a command. It is not run, since the table is refused
    // or merely built.
    auto body = [](commands::CommandCtx&) -> commands::Answer { return json::Ordered(); };
    ASSERT_TRUE(app::build_command_table({}));
    // The extra entries are added to those of the modules, and the empty list before shows that
    // the modules do not clash among themselves. Here an added name meets a module's; further down
    // two added names meet each other.
    const commands::CommandEntry again_of_a_module[] = {{"get_config", body}};
    auto built = app::build_command_table(again_of_a_module);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "Command get_config is declared twice");
    const commands::CommandEntry twice_added[] = {{"x_command", body}, {"x_command", body}};
    built = app::build_command_table(twice_added);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "Command x_command is declared twice");
}

TEST(Dispatcher, MatchesExactly) {
    // The near misses differ by case, a trailing space, a missing last letter, a missing suffix or
    // an extra character, so neither prefix matching nor trimming would pass.
    const std::pair<const char*, bool> cases[] = {
        {"get_config", true},
        {"Get_config", false},
        {"get_config ", false},
        {"get_confi", false},
        {"get_status_data_path_cmd", true},
        {"get_status_data_path", false},
        {"get_session_event_path", false},
        {"git_push", true},
        {"pty_kill", true},
        {"get_session_event_path_cmd", true},
        {"git_pus", false},
        {"", false},
        {"get_session_event_path_cmd_", false},
    };
    for (const auto& [name, found] : cases) EXPECT_EQ(app::find_command(name) != nullptr, found) << name;
    auto cap = std::make_shared<Captured>();
    // For an unknown name the dispatcher returns false and leaves the reply untouched, so telling
    // the page is up to the caller.
    EXPECT_FALSE(app::invoke_dispatch(make_call("get_Config", json::Value::object(), cap)));
    EXPECT_EQ(cap->answers, 0);
}

TEST(Wrapper, ArgumentErrors) {
    // Commands that read or write settings work in this temporary home and not in that of whoever
    // runs the tests.
    testkit::TempHome home;
    const std::pair<const char*, const char*> cases[] = {
        {"{\"shell\":5}",
         "err:invalid args `shell` for command `get_config`: invalid type: integer `5`, expected a string"},
        {"{\"shell\":null}", "ok:"},
        {"{\"shell\":\"cmd\",\"other\":1}", "ok:"},
    };
    // rfind with position 0 is a test for \"starts with\". The successful cases give just \"ok:\",
    // since the config that follows is not the subject here. A null shell counts as not given, and
    // an unknown key is ignored.
    for (const auto& [args, prefix] : cases)
        EXPECT_EQ(call_now("get_config", args).rfind(prefix, 0), 0u) << args << " -> " << call_now("get_config", args);

    // The key \"shell\" at the top level does not stand in for the missing \"config\", and the
    // error names the missing key.
    EXPECT_EQ(call_now("set_config", "{\"shell\":5}"),
              "err:invalid args `config` for command `set_config`: command set_config missing required key config");
    EXPECT_EQ(call_now("set_config", "{\"config\":\"x\"}"),
              "err:invalid args `config` for command `set_config`: invalid type: string \"x\", expected struct Config");
    // Neither refused call may have reached the body, which would have left a settings folder
    // behind.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".marnel"));

    // Integers outside 0 to 65535 are an invalid value, while anything written as a floating point
    // number is an invalid type: 80.0 is refused although it is whole.
    const std::pair<const char*, const char*> cols[] = {
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"70000", "invalid value: integer `70000`, expected u16"},
        {"80.5", "invalid type: floating point `80.5`, expected u16"},
        {"80.0", "invalid type: floating point `80.0`, expected u16"},
        {"\"80\"", "invalid type: string \"80\", expected u16"},
    };
    for (const auto& [v, reason] : cols)
        EXPECT_EQ(call_now("pty_resize", std::string("{\"id\":\"a\",\"rows\":1,\"cols\":") + v + "}"),
                  std::string("err:invalid args `cols` for command `pty_resize`: ") + reason);
    // Both ends of the range are accepted. The error is then the body's own, as no terminal has
    // the id \"a\", and that tells decoding apart from running.
    for (const char* v : {"0", "65535"})
        EXPECT_EQ(call_now("pty_resize", std::string("{\"id\":\"a\",\"rows\":1,\"cols\":") + v + "}"),
                  "err:PTY not found");  // decoded, then the body ran
    // rows is missing as well, but the error is about id: the first key that fails is reported and
    // decoding stops there.
    EXPECT_EQ(call_now("pty_resize", "{\"cols\":1}"),
              "err:invalid args `id` for command `pty_resize`: command pty_resize missing required key id");
    // A command without arguments is not disturbed by unexpected ones.
    EXPECT_EQ(call_now("run_doctor", "{\"anything\":[1,2]}"), "ok:{\"status\":\"ok\",\"issues\":[]}");
    EXPECT_EQ(call_now("add_repository", "{\"url\":\"u\",\"repositoryType\":\"git\"}"), "ok:null");
    EXPECT_EQ(call_now("install_skill", "{\"name\":\"n\",\"scope\":\"global\"}"), "ok:null");
    // The name given in the arguments turns up in the body's message, so it was decoded and passed
    // on.
    EXPECT_EQ(call_now("disconnect_mcp_server", "{\"name\":\"fs\"}"),
              "err:disconnect_mcp_server is not implemented. Use uninstall_mcp_server to remove 'fs' from config.");
}

// An argument nested far beyond what any reader takes is an argument error of that key, not a
// crash; a key the command does not read, or a command without arguments, is not bothered.
TEST(Wrapper, OverDeepArgumentsAreRefused) {
    testkit::TempHome home;
    // 30000 opening and as many closing brackets make 60000 characters. The whole text first
    // passes through the JSON parse in call_now, so the depth is refused when a command reads the
    // key and not earlier.
    const size_t d = 30000;
    std::string deep = std::string(d, '[') + std::string(d, ']');
    EXPECT_EQ(call_now("get_config", "{\"shell\":" + deep + "}"),
              "err:invalid args `shell` for command `get_config`: recursion limit exceeded");
    EXPECT_EQ(call_now("save_session_status", "{\"sessionId\":\"s\",\"data\":" + deep + "}"),
              "err:invalid args `data` for command `save_session_status`: recursion limit exceeded");
    // The same nesting under a key that get_config does not read does no harm, which shows that
    // the limit applies to the argument being decoded.
    EXPECT_EQ(call_now("get_config", "{\"other\":" + deep + "}").rfind("ok:", 0), 0u);
    EXPECT_EQ(call_now("run_doctor", "{\"x\":" + deep + "}"), "ok:{\"status\":\"ok\",\"issues\":[]}");
}

// Whatever a body throws becomes its call's error; the call is answered once.
TEST(Wrapper, AThrowingBodyIsAnsweredWithItsError) {
    struct Case {
        commands::Body body;
        const char* error;
    };
    // Three kinds of throw: a failed allocation with its own fixed text, a standard exception
    // whose message is passed on, and a value that is no exception type, which has no message and
    // gets a general one.
    const Case cases[] = {
        {[](commands::CommandCtx&) -> commands::Answer { throw std::bad_alloc(); }, "Out of memory"},
        {[](commands::CommandCtx&) -> commands::Answer { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {[](commands::CommandCtx&) -> commands::Answer { throw 42; }, "Unexpected error"},
    };
    for (const auto& c : cases) {
        auto cap = std::make_shared<Captured>();
        // run_call takes the entry directly, so a body can be tested under a name that is not in
        // the table.
        commands::CommandEntry e{"test_throwing", c.body};
        commands::Call call = make_call("test_throwing", json::Value::object(), cap);
        // The exception must end in the wrapper. If it got out, a call on a background thread
        // would have nobody to catch it.
        EXPECT_NO_THROW(app::run_call(e, call));
        EXPECT_EQ(cap->answers, 1);
        EXPECT_FALSE(cap->ok);
        EXPECT_EQ(cap->text, c.error);
    }
}

// An answer whose message cannot be made (memory runs out on its way to the page) is followed
// by that failure, so the call is still answered once: an answer the wrapper writes, and one
// a body hands on itself (a listing too large for a tree of every value).
TEST(Wrapper, AnAnswerThatCannotBeHandedOnIsAnsweredWithItsFailure) {
    // Counts the attempt before it throws, as a reply does whose message cannot be built. It keeps
    // both counts because the expected course is one failed resolve followed by one reject.
    struct Refusing : commands::Reply {
        int resolves = 0, rejects = 0;
        std::string text;
        void on_resolve(std::string) override {
            ++resolves;
            throw std::bad_alloc();
        }
        void on_reject(std::string t) override {
            ++rejects;
            text = std::move(t);
        }
    };
    // The first body returns a value for the wrapper to write out. The second hands over finished
    // JSON text through answer_text, so the throw happens while the body is still running.
    const commands::Body bodies[] = {
        [](commands::CommandCtx&) -> commands::Answer { return json::Ordered("a large value"); },
        [](commands::CommandCtx& c) -> commands::Answer {
            return commands::answer_text(c, std::string("\"a large value\""));
        },
    };
    for (commands::Body body : bodies) {
        auto reply = std::make_shared<Refusing>();
        commands::CommandEntry e{"test_refused", body};
        commands::Call call;
        call.name = "test_refused";
        call.reply = reply;
        call.app = app::make_app(nullptr, nullptr);
        EXPECT_NO_THROW(app::run_call(e, call));
        // The success is tried once and not repeated. The failure of that attempt becomes the
        // error text, just as if the body itself had run out of memory.
        EXPECT_EQ(reply->resolves, 1);
        EXPECT_EQ(reply->rejects, 1);
        EXPECT_EQ(reply->text, "Out of memory");
    }
}

TEST(Wrapper, BytesPayload) {
    auto cap = std::make_shared<Captured>();
    // nullopt is the bytes payload. A command that reads a key has to refuse it, even where that
    // key may be left out of a JSON call, as shell may.
    commands::Call c = make_call("get_config", std::nullopt, cap);
    app::run_call(*app::find_command("get_config"), c);
    EXPECT_EQ(cap->text,
              "invalid args `shell` for command `get_config`: command get_config expected a value for key shell "
              "but the IPC call used a bytes payload");
    // A command without arguments answers whatever the call carries.
    auto cap2 = std::make_shared<Captured>();
    // This call goes through the dispatcher, so its answer may come from another thread and has to
    // be waited for. The long limit leaves room for a loaded machine and costs nothing when the
    // answer is quick.
    ASSERT_TRUE(app::invoke_dispatch(make_call("run_doctor", std::nullopt, cap2)));
    ASSERT_TRUE(wait_answer(*cap2, std::chrono::seconds(120)));
    EXPECT_TRUE(cap2->ok);
}

TEST(Dispatcher, ManyConcurrentCallsEachAnsweredOnce) {
    testkit::TempHome home;
    std::vector<std::shared_ptr<Captured>> caps;
    // The three commands take turns by i % 3, 100 calls for each, so different bodies overlap.
    // Each call has a Captured of its own, so an answer given to the wrong call would leave
    // another one waiting.
    for (int i = 0; i < 300; ++i) {
        caps.push_back(std::make_shared<Captured>());
        const char* name = i % 3 == 0 ? "get_config" : i % 3 == 1 ? "run_doctor" : "get_shell_config";
        ASSERT_TRUE(app::invoke_dispatch(make_call(name, json::Value::object(), caps.back())));
    }
    for (auto& c : caps) {
        ASSERT_TRUE(wait_answer(*c, std::chrono::seconds(120)));
        EXPECT_TRUE(c->ok) << c->text;
    }
    // The wait above ends at the first answer. This pause gives a second one time to arrive before
    // the counts are compared with 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& c : caps) EXPECT_EQ(c->answers, 1);
}

TEST(Dispatcher, SlowCallDoesNotDelayQuickOne) {
    testkit::TempHome home;
    // WSL mode with a helper program that waits until the test lets it go: get_model waits for
    // it, however long the quick call takes on a busy machine.
    home.write(".marnel/shell.json", "{\"defaultShell\":\"wsl\",\"wslDistro\":\"Ubuntu\"}");
    auto bin = home.path() / "bin";
    auto go = home.path() / "go";
    // The helper loops until the go file exists and then prints a home folder, so the test decides
    // when the slow call may end and does not rely on a fixed delay.
    home.write("bin/wsl.exe", "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\necho /home/me\n");
    ::chmod((bin / "wsl.exe").c_str(), 0755);
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable. The copy is also what restores PATH at the end.
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // The slow call may have to wait while the quick one uses up to its 120 seconds. Five minutes
    // is beyond that, so the helper is not cut off before the test releases it.
    platform::seams().wsl_time_limit = std::chrono::minutes(5);
    auto slow = std::make_shared<Captured>();
    auto quick = std::make_shared<Captured>();
    // The slow call is sent first. If calls ran one after another, run_doctor would be stuck
    // behind it and its wait would run out.
    ASSERT_TRUE(app::invoke_dispatch(make_call("get_model", json::Value::object(), slow)));
    ASSERT_TRUE(app::invoke_dispatch(make_call("run_doctor", json::Value::object(), quick)));
    EXPECT_TRUE(wait_answer(*quick, std::chrono::seconds(120)));
    EXPECT_EQ(slow->answers, 0);  // still waiting on its helper program
    // Creating the file releases the helper. This must come after the check that the slow call is
    // still unanswered, or the check would prove nothing.
    std::ofstream(go) << "go";
    EXPECT_TRUE(wait_answer(*slow, std::chrono::seconds(120)));
    // The answer is JSON text, so the quotes belong to it.
    EXPECT_EQ(slow->text, "\"opus\"");
    // The time limit and PATH belong to the whole process and are put back for the tests that run
    // after this one.
    platform::seams().wsl_time_limit = platform::kHelperTimeLimit;
    ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
