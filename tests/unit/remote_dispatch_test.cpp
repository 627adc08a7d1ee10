// The remote command dispatch: the 38 names and nothing else, the remote road's argument rules
// and texts, and the desktop command table's bodies behind them.
#include "remote/remote_dispatch.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/mcp/registry.hpp"
#include "hookbridge_home.hpp"
#include "http_stub.hpp"

using namespace marnel;
using json::Value;

namespace {

// Drives the remote dispatcher with JSON argument texts and checks what comes back: a value, an
// argument error or an error of the body's own. The fixture holds one app for the length of a
// test, and calls build on the files that earlier calls left, such as a server installed, listed
// and then removed. The table builder is tested apart from it, on small hand-made tables. Tests
// that reach the registry point its base at a local stub before the first call and put the public
// base back at the end, since the stub goes away with the test.
class RemoteDispatch : public marnel::testing::TempHome {
protected:
    Result<Value> run(const std::string& name, const std::string& args) {
        return remote::dispatch_remote_command(name, Value::parse(args), app);
    }
    std::shared_ptr<commands::App> app = app::make_app(nullptr, nullptr);
};

TEST_F(RemoteDispatch, ThirtyEightNamesEachWithADesktopBody) {
    // A set, so a name listed twice would count once and the total would fall short of 38.
    std::set<std::string_view> names(remote::remote_command_names().begin(), remote::remote_command_names().end());
    EXPECT_EQ(names.size(), 38u);
    for (auto n : names) {
        // run_doctor has no desktop entry to look for here: the table builder adds it by itself,
        // as the count of 3 for two offered commands shows in the next test.
        if (n == "run_doctor") continue;
        // Two bodies carry a suffix on the desktop: get_status_data_path is looked up as
        // get_status_data_path_cmd. The other names are the same on both sides.
        std::string body =
            n == "get_status_data_path" || n == "get_session_event_path" ? std::string(n) + "_cmd" : std::string(n);
        EXPECT_NE(app::find_command(body), nullptr) << n;
    }
}

TEST(RemoteTable, RefusesARemoteNameOfferedTwice) {
    auto body = [](commands::CommandCtx&) -> commands::Answer { return json::Ordered(); };
    ASSERT_TRUE(remote::build_remote_table(app::command_table()));
    // The fourth field is the name offered to remote clients. c_cmd and d_cmd leave it out, so
    // they take no place in the remote table and their shared lack of a name is no duplicate.
    const commands::CommandEntry apart[] = {
        {"a_cmd", body, {}, "a_remote"}, {"b_cmd", body, {}, "b_remote"}, {"c_cmd", body}, {"d_cmd", body}};
    auto built = remote::build_remote_table(apart);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->size(), 3u);  // run_doctor and the two offered

    struct Case {
        std::vector<commands::CommandEntry> table;
        const char* error;
    };
    // In the first table an entry that is not offered stands between the two that clash, so
    // finding the clash can't depend on their being neighbours. In the second a single entry is
    // enough, as it takes the name of the built-in run_doctor.
    const Case cases[] = {
        {{{"a_cmd", body, {}, "shared"}, {"c_cmd", body}, {"b_cmd", body, {}, "shared"}},
         "Remote command shared is declared twice"},
        {{{"a_cmd", body, {}, "run_doctor"}}, "Remote command run_doctor is declared twice"},
    };
    for (const auto& c : cases) {
        auto r = remote::build_remote_table(c.table);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(RemoteDispatch, EveryOtherNameIsUnknown) {
    // Names match byte for byte: another case, a trailing space or a desktop body's own name is
    // refused. The empty name is refused in the same words, with nothing after the colon.
    for (const char* n : {"pty_spawn", "search_sessions", "get_status_data_path_cmd", "start_remote_server",
                          "Get_sessions", "get_sessions ", "", "get_shell_config", "get_git_worktrees"}) {
        auto r = run(n, "{}");
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error(), std::string("Unknown command: ") + n);
    }
}

TEST_F(RemoteDispatch, ArgumentErrorsInTheRemoteWords) {
    struct Case {
        const char* name;
        const char* args;
        const char* error_prefix;
    };
    // Arguments that are null or an array count as having no members, so the first required one is
    // reported missing. A member that is present but null is invalid, not missing. With several
    // absent, the first in the command's order is named: git_commit reports projectPath, and
    // message once projectPath is there.
    const Case cases[] = {
        {"get_git_commits", "null", "Missing argument: projectPath"},
        {"get_git_commits", "[1]", "Missing argument: projectPath"},
        {"git_push", R"({"projectPath":null})", "Invalid argument projectPath: invalid type: null"},
        {"git_commit", "{}", "Missing argument: projectPath"},
        {"git_commit", R"({"projectPath":"/p"})", "Missing argument: message"},
        {"resume_session", R"({"sessionId":5})", "Invalid argument sessionId: invalid type: integer `5`"},
        {"install_mcp_server", "{}", "Missing argument: name"},
        {"install_mcp_server", R"({"name":"n"})", "Missing argument: config"},
        {"install_mcp_server", R"({"name":"n","config":"x","scope":"user"})", "Invalid argument config: "},
        {"set_config", "{}", "Missing argument: config"},
        {"set_config", R"({"config":{"theme":5}})", "Invalid argument config: "},
        {"add_directory", R"({"projectPath":"/p"})", "Missing argument: path"},
        {"is_image_file", R"({"path":["a"]})", "Invalid argument path: "},
    };
    for (const auto& c : cases) {
        auto r = run(c.name, c.args);
        ASSERT_FALSE(r) << c.name << " " << c.args;
        // A match at position 0 means that the error begins with the prefix; the rest of its
        // wording is left open.
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.name << " " << c.args << ": " << r.error();
    }
}

// Optional and defaulted arguments of the wrong kind are passed over, never an error of their
// own: whatever the body then says, it is not an argument error.
TEST_F(RemoteDispatch, LenientArgumentsReachTheBody) {
    // The registry's body asks a loopback stand-in, never the public registry.
    testkit::HttpStub registry([](const std::string&) {
        return testkit::StubReply{200, "application/json", R"({"servers":[]})"};
    });
    mcp::set_registry_base_override(registry.base());
    // The limits are a negative number, a fraction, 4294967296 (one past the largest 32-bit value)
    // and a number written as text. "get_sessions" with null shows that a command without required
    // arguments needs no object at all.
    const std::pair<const char*, const char*> cases[] = {
        {"get_git_commits", R"({"projectPath":"/nowhere","limit":-1,"allBranches":"true"})"},
        {"get_git_commits", R"({"projectPath":"/nowhere","limit":12.5})"},
        {"get_git_commits", R"({"projectPath":"/nowhere","limit":4294967296,"allBranches":null})"},
        {"get_git_commits", R"({"projectPath":"/nowhere","limit":"30"})"},
        {"get_sessions", R"({"projectPath":5})"},
        {"get_sessions", "null"},
        {"get_config", R"({"shell":false})"},
        {"fetch_mcp_registry", R"({"search":[]})"},
        {"get_model", R"({"projectPath":"ignored"})"},
        {"setup_session_hooks", "{}"},
        {"save_session_status", R"({"sessionId":"s1"})"},
    };
    for (const auto& [name, args] : cases) {
        auto r = run(name, args);
        // A body may succeed or fail here, for instance because /nowhere is no repository. Only
        // the wording of a failure is looked at, to tell a body's error from a refused argument.
        if (r) continue;
        EXPECT_NE(r.error().rfind("Missing argument", 0), 0u) << name << " " << args << ": " << r.error();
        EXPECT_NE(r.error().rfind("Invalid argument", 0), 0u) << name << " " << args << ": " << r.error();
        EXPECT_EQ(r.error().find("invalid args"), std::string::npos) << name << " " << args << ": " << r.error();
    }
    mcp::set_registry_base_override(std::string(mcp::kPublicRegistry));
}

// The MCP commands run the desktop's bodies: the same files, the same texts, the result's keys
// in byte order.
TEST_F(RemoteDispatch, McpCommandsRunTheDesktopBodies) {
    std::vector<std::string> asked;
    testkit::HttpStub registry([&](const std::string& head) {
        // Keeps the request line alone, up to the first line end, so headers don't affect the
        // comparison below.
        asked.push_back(head.substr(0, head.find("\r\n")));
        return testkit::StubReply{
            200, "application/json",
            R"({"servers":[{"server":{"name":"io.example/tool","packages":[{"registryType":"npm","identifier":"t"}]}}]})"};
    });
    mcp::set_registry_base_override(registry.base());
    auto listed = run("fetch_mcp_registry", R"({"search":7})");  // not a text: no search
    ASSERT_TRUE(listed) << listed.error();
    // The stub's server gives just a name and one package, so the rest are the defaults that the
    // body fills in: empty texts and lists, null, and version "1.0.0".
    EXPECT_EQ(listed->dump(),
              R"([{"description":"","environmentVariables":[],"name":"io.example/tool","packages":[{"identifier":"t",)"
              R"("packageArguments":[],"registryType":"npm","runtimeArguments":[],"runtimeHint":null,"version":null}],)"
              R"("remotes":[],"repositoryUrl":null,"title":null,"version":"1.0.0"}])");
    // One request, with no search parameter in it, shows that the number 7 was dropped and not
    // turned into text.
    EXPECT_EQ(asked, std::vector<std::string>{"GET /v0.1/servers?limit=50&version=latest HTTP/1.1"});

    const std::string proj = (home / "proj").string();
    EXPECT_TRUE(
        run("install_mcp_server",
            R"({"name":"tool","config":{"command":"npx","args":["-y","t@latest"]},"scope":"project","projectPath":")" +
                proj + "\"}")
            .value()
            .is_null());
    // The whole file is compared, so the two-space indent, "args" before "command" although the
    // client sent them the other way round, and the absence of a final newline are all fixed here.
    EXPECT_EQ(
        read(home / "proj" / ".mcp.json"),
        "{\n  \"mcpServers\": {\n    \"tool\": {\n      \"args\": [\n        \"-y\",\n        \"t@latest\"\n      ],\n      \"command\": \"npx\"\n    }\n  }\n}");
    EXPECT_EQ(
        run("get_mcp_servers", R"({"projectPath":")" + proj + "\"}").value().dump(),
        R"([{"config":{"args":["-y","t@latest"],"command":"npx"},"name":"tool","scope":"project","status":"connected"}])");
    // The empty config passes the argument reading, so the complaint is the body's, about the
    // scope: "User" is not "user". In the next call the config itself has the wrong shape and is
    // refused before that.
    EXPECT_EQ(run("install_mcp_server", R"({"name":"x","config":{},"scope":"User"})").error(),
              "Invalid scope. Must be 'user' or 'project'");
    EXPECT_EQ(run("install_mcp_server", R"({"name":"x","config":{"args":"a"},"scope":"user"})")
                  .error()
                  .rfind("Invalid argument config: ", 0),
              0u);
    EXPECT_TRUE(run("uninstall_mcp_server", R"({"name":"tool","projectPath":")" + proj + "\"}"));
    // The same call again: the first one removed the entry, so now there is nothing to find.
    EXPECT_EQ(run("uninstall_mcp_server", R"({"name":"tool","projectPath":")" + proj + "\"}").error(),
              "MCP server 'tool' not found");
    mcp::set_registry_base_override(std::string(mcp::kPublicRegistry));
}

TEST_F(RemoteDispatch, BodiesAnswerAsOnTheDesktop) {
    EXPECT_EQ(run("run_doctor", "\"anything\"").value(), Value::parse(R"({"issues":[],"status":"ok"})"));
    EXPECT_TRUE(run("read_session_event", "{}").value().is_null());
    EXPECT_TRUE(run("save_session_status", R"({"sessionId":"s1"})").value().is_null());
    // No status was sent, yet the file is written, with the JSON text null, and the load below
    // reads that back as null.
    EXPECT_EQ(read(data() / "sessions" / "s1.json"), "null");
    EXPECT_EQ(run("load_session_status", R"({"sessionId":"s1"})").value(), Value(nullptr));
    EXPECT_EQ(run("is_image_file", R"({"path":"a.PNG"})").value(), Value(true));
    EXPECT_EQ(run("check_directory_exists", R"({"path":")" + home.string() + "\"}").value(), Value(true));
    EXPECT_EQ(run("get_status_data_path", "{}").value(), Value((data() / "status-data.json").string()));
    EXPECT_TRUE(run("setup_session_hooks", "{}"));  // the body runs with the empty text
    EXPECT_NE(read(settings()).find("session-hook"), std::string::npos);

    // set_config without a shell writes the file that serves when no shell is named.
    auto cfg = run("get_config", "{}").value();
    cfg["theme"] = "light";
    ASSERT_TRUE(run("set_config", Value{{"config", cfg}}.dump()));
    EXPECT_NE(read(data() / "config.powershell.json").find("\"light\""), std::string::npos);
    EXPECT_EQ(run("get_config", "{}").value()["theme"], "light");
}

}  // namespace
