/*
 * Runs a command that comes from a remote client through the body of a desktop command. The table
 * maps the remote name to that body and to the arguments it takes; remote_call looks up the row
 * and builds the arguments, and dispatch_remote_command runs the body and hands back its answer or
 * error. A body may answer at once or later from another thread, and in the second case the
 * calling thread blocks on a HeldReply until the answer comes. The table is built once and not
 * changed afterwards, so pointers to its rows stay valid.
 */
#include "ws_server/remote_dispatch.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dispatcher.hpp"

namespace marnel::remote {

namespace {

// Tells read_args how strict to be with one argument. ReqText and Record can refuse the call; the
// other kinds put a default in place of a missing or unsuitable value, or leave the key out.
enum class A {
    ReqText,      // a JSON string; absent: "Missing argument: k"; another type: "Invalid argument k: {e}"
    OptText,      // a JSON string, else absent
    TextOrEmpty,  // a JSON string, else the empty text
    Limit,        // an unsigned 32-bit integer, else 20
    Flag,         // a boolean, else false
    Record,       // required; an object the body decodes as its record
    Data,         // any value; absent: null
};

struct Arg {
    std::string_view key;
    A kind;
};

// One remote command. An empty body marks a command that runs no desktop body and is answered by
// dispatch_remote_command itself.
struct Entry {
    std::string_view name;
    std::string_view body;  // the desktop command whose body runs
    std::vector<Arg> args;
};

// Keys not listed in a row never reach the body, so a new argument of a desktop command must be
// added here before remote callers can use it. The two names may differ: "get_status_data_path"
// runs "get_status_data_path_cmd".
const std::vector<Entry>& table() {
    static const Arg project{"projectPath", A::OptText};
    static const Arg project_req{"projectPath", A::ReqText};
    static const std::vector<Entry> t = {
        {"get_sessions", "get_sessions", {project}},
        {"resume_session", "resume_session", {{"sessionId", A::ReqText}}},
        {"delete_session", "delete_session", {{"sessionId", A::ReqText}}},
        {"get_git_status", "get_git_status", {project_req}},
        {"get_git_diff", "get_git_diff", {project_req}},
        {"get_git_commits", "get_git_commits", {project_req, {"limit", A::Limit}, {"allBranches", A::Flag}}},
        {"get_git_branches", "get_git_branches", {project_req}},
        {"git_commit", "git_commit", {project_req, {"message", A::ReqText}}},
        {"git_push", "git_push", {project_req}},
        {"get_mcp_servers", "get_mcp_servers", {project}},
        {"fetch_mcp_registry", "fetch_mcp_registry", {{"search", A::OptText}}},
        {"install_mcp_server", "install_mcp_server",
         {{"name", A::ReqText}, {"config", A::Record}, {"scope", A::ReqText}, project}},
        {"uninstall_mcp_server", "uninstall_mcp_server", {{"name", A::ReqText}, project}},
        {"get_config", "get_config", {{"shell", A::OptText}}},
        {"set_config", "set_config", {{"config", A::Record}, {"shell", A::OptText}}},
        {"get_current_project_path", "get_current_project_path", {}},
        {"get_model", "get_model", {}},
        {"run_doctor", "", {}},
        {"get_hooks", "get_hooks", {project}},
        {"read_status_data", "read_status_data", {}},
        {"setup_statusline", "setup_statusline", {}},
        {"read_session_event", "read_session_event", {}},
        {"read_session_events", "read_session_events", {}},
        {"clear_session_event", "clear_session_event", {}},
        {"load_session_status", "load_session_status", {{"sessionId", A::ReqText}}},
        {"save_session_status", "save_session_status", {{"sessionId", A::ReqText}, {"data", A::Data}}},
        {"setup_session_hooks", "setup_session_hooks", {{"projectPath", A::TextOrEmpty}}},
        {"get_status_data_path", "get_status_data_path_cmd", {}},
        {"get_session_event_path", "get_session_event_path_cmd", {}},
        {"get_agents", "get_agents", {project}},
        {"get_skills", "get_skills", {project}},
        {"get_plugins", "get_plugins", {project}},
        {"get_permissions", "get_permissions", {project}},
        {"get_directories", "get_directories", {project}},
        {"add_directory", "add_directory", {project_req, {"path", A::ReqText}}},
        {"remove_directory", "remove_directory", {project_req, {"path", A::ReqText}}},
        {"is_image_file", "is_image_file", {{"path", A::ReqText}}},
        {"check_directory_exists", "check_directory_exists", {{"path", A::ReqText}}},
    };
    return t;
}

std::string invalid_type(const json::Value& v, std::string_view expected) {
    return "invalid type: " + json::describe(json::to_node(v)) + ", expected " + std::string(expected);
}

// The body's arguments in the desktop form: every key present with a value the desktop decoder
// takes, or the remote road's argument error.
Result<json::Value> read_args(const Entry& e, const json::Value& args) {
    json::Value out = json::Value::object();
    for (const auto& a : e.args) {
        std::string key(a.key);
        const json::Value* v = nullptr;
        // Arguments that are not an object count as having no keys: required ones are reported
        // missing and the others take their defaults.
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end()) v = &*it;
        }
        switch (a.kind) {
            case A::ReqText:
                if (v == nullptr) return err("Missing argument: " + key);
                if (!v->is_string()) return err("Invalid argument " + key + ": " + invalid_type(*v, "a string"));
                out[key] = *v;
                break;
            case A::OptText:
                // The only kind that may leave its key out of the result: a number under
                // "projectPath" is treated as if the key were not there, with no error.
                if (v != nullptr && v->is_string()) out[key] = *v;
                break;
            case A::TextOrEmpty: out[key] = v != nullptr && v->is_string() ? *v : json::Value(""); break;
            case A::Limit:
                // The type is tested before the value is fetched as 64 bits, so the range test
                // sees the whole number. -1, 2.5, "50" and 4294967296 all become 20, while
                // 4294967295 passes as it is.
                out[key] = v != nullptr && v->is_number_unsigned() && v->get<uint64_t>() <= 0xFFFFFFFFull ? *v : json::Value(20);
                break;
            case A::Flag: out[key] = v != nullptr && v->is_boolean() ? *v : json::Value(false); break;
            case A::Record:
                if (v == nullptr) return err("Missing argument: " + key);
                // Only the outer shape is checked here; the fields inside are left to the body's
                // own decoding, whose errors come back through the command context.
                if (!v->is_object()) return err("Invalid argument " + key + ": " + invalid_type(*v, "a map"));
                out[key] = *v;
                break;
            case A::Data: out[key] = v != nullptr ? *v : json::Value(nullptr); break;
        }
    }
    return out;
}

// Rebuilds an ordered answer as a json::Value, going down through objects and arrays. Numbers are
// fetched by their stored type, so a large unsigned integer does not pass through a double and
// lose digits. Null, and any type not named in the switch, becomes null.
json::Value sorted(const json::Ordered& o) {
    if (o.is_object()) {
        json::Value v = json::Value::object();
        for (auto it = o.begin(); it != o.end(); ++it) v[it.key()] = sorted(it.value());
        return v;
    }
    if (o.is_array()) {
        json::Value v = json::Value::array();
        for (const auto& e : o) v.push_back(sorted(e));
        return v;
    }
    switch (o.type()) {
        case json::Ordered::value_t::boolean: return o.get<bool>();
        case json::Ordered::value_t::number_unsigned: return o.get<uint64_t>();
        case json::Ordered::value_t::number_integer: return o.get<int64_t>();
        case json::Ordered::value_t::number_float: return o.get<double>();
        case json::Ordered::value_t::string: return o.get<std::string>();
        default: return nullptr;
    }
}

// Holds the answer of a body that answers later.
class HeldReply : public app::Reply {
public:
    // Blocks with no time limit until an answer is set. The condition is tested before sleeping,
    // so an answer that came first is not missed. The outcome is moved out, so call this once.
    Result<json::Value> wait() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return outcome_.has_value(); });
        return std::move(*outcome_);
    }

protected:
    void on_resolve(std::string json_text) override {
        // The answer arrives as JSON text and is parsed back into a value. Text that does not
        // parse turns the success into an error with the parser's message.
        auto v = json::parse_value(json_text);
        set(v ? Result<json::Value>(std::move(v).value()) : Result<json::Value>(err(v.error())));
    }
    void on_reject(std::string text) override { set(err(std::move(text))); }

private:
    // May run on another thread than wait(), so the outcome is stored under the mutex the waiter
    // holds while it tests it.
    void set(Result<json::Value> r) {
        std::lock_guard<std::mutex> g(m_);
        outcome_.emplace(std::move(r));
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Result<json::Value>> outcome_;
};

}  // namespace

std::span<const std::string_view> remote_command_names() {
    // Built on the first call, in the order of the table. The static vector keeps the returned
    // span valid for later use.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const auto& e : table()) n.push_back(e.name);
        return n;
    }();
    return names;
}

Result<RemoteCall> remote_call(std::string_view name, const json::Value& args) {
    const Entry* e = nullptr;
    for (const auto& t : table())
        if (t.name == name) e = &t;
    if (e == nullptr) return err("Unknown command: " + std::string(name));
    // Answers before the arguments are read, so such a command accepts whatever it is sent. The
    // caller must test for the empty body before looking up a desktop command.
    if (e->body.empty()) return RemoteCall{"", json::Value::object()};
    auto body_args = read_args(*e, args);
    if (!body_args) return std::move(body_args).take_error();
    return RemoteCall{std::string(e->body), std::move(body_args).value()};
}

Result<json::Value> dispatch_remote_command(std::string_view name, json::Value args, const std::shared_ptr<app::App>& app) {
    auto rc = remote_call(name, args);
    if (!rc) return std::move(rc).take_error();
    if (rc->body.empty()) return json::Value{{"issues", json::Value::array()}, {"status", "ok"}};
    const app::CommandEntry* cmd = app::find_command(rc->body);
    // The error gives the name the client sent, not that of the body, which the client may not
    // know.
    if (cmd == nullptr) return err("Unknown command: " + std::string(name));

    // Shared between this function and the call, because a body that answers later needs the reply
    // after run_body has returned.
    auto reply = std::make_shared<HeldReply>();
    app::Call call;
    call.name = rc->body;
    call.args = std::move(rc->args);
    call.app = app;
    call.reply = reply;
    // As the desktop's wrapper does: a throwing body answers its exception's text, and a body
    // that answers later (from another thread) is waited for.
    try {
        app::CommandCtx ctx(call);
        app::Answer a = app::run_body(*cmd, ctx);
        // Asked before the answer is looked at: an argument the body could not decode is reported
        // in the same form as the errors of read_args, so the client sees one style whichever side
        // refused it.
        if (ctx.failed()) {
            if (ctx.failed_missing()) return err("Missing argument: " + ctx.failed_key());
            return err("Invalid argument " + ctx.failed_key() + ": " + ctx.failed_reason());
        }
        // An answer given at once is taken from the return value, and the held reply is not waited
        // on. A deferred body has no answer here yet, so its return value is passed over.
        if (!ctx.deferred()) {
            if (!a) return std::move(a).take_error();
            return sorted(a.value());
        }
    } catch (...) {
        // Covers only what is thrown on this thread while the body runs; a body that answers later
        // reports its failure through the reply.
        return err(app::exception_text(std::current_exception()));
    }
    // Reached only by a deferred body, which must resolve or reject the reply in the end, as this
    // thread stays here until it does.
    return reply->wait();
}

}  // namespace marnel::remote
