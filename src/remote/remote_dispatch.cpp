/*
 * Runs commands for remote clients through the bodies of the app's command table. A name is looked
 * up among the entries that declare a remote name, its arguments are checked and put into the
 * desktop form, and the body is run with a reply that can be waited on. An answer given at once is
 * converted and returned; a later one blocks the calling thread until the reply is settled. Errors
 * at each step come back as text in the Result.
 */
#include "remote/remote_dispatch.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dispatcher.hpp"
#include "support/log.hpp"

namespace marnel::remote {

namespace {

// Built once, on first use. The entries point into app::command_table(), so that table must stay
// in place from then on.
const std::vector<RemoteEntry>& table() {
    static const std::vector<RemoteEntry> t = [] {
        auto built = build_remote_table(app::command_table());
        if (!built) {
            // As with the command table: a name that runs one of two bodies, whichever came
            // later, is a program wrong as built, which must not answer anything.
            log_line("[Remote] " + built.error());
            std::abort();
        }
        return std::move(*built);
    }();
    return t;
}

bool fits(commands::Shape shape, const json::Value& v) {
    switch (shape) {
        case commands::Shape::Text: return v.is_string();
        case commands::Shape::Map: return v.is_object();
        // For parsed numbers 4294967295 still fits; 4294967296, -1 and 1.0 do not.
        case commands::Shape::U32: return v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFFFFFFull;
        case commands::Shape::Bool: return v.is_boolean();
        case commands::Shape::Any: return true;
    }
    return false;
}

// Worded to follow "expected ". Any fits every value, so read_args does not ask for its wording.
std::string_view wanted(commands::Shape shape) {
    switch (shape) {
        case commands::Shape::Text: return "a string";
        case commands::Shape::Map: return "a map";
        case commands::Shape::U32: return "u32";
        case commands::Shape::Bool: return "a boolean";
        case commands::Shape::Any: break;
    }
    return "a value";
}

std::string invalid_type(const json::Value& v, std::string_view expected) {
    return "invalid type: " + json::describe(json::to_node(v)) + ", expected " + std::string(expected);
}

// The body's arguments in the desktop form: every declared key present with a value of its
// kind, or the remote road's argument error. A required argument must be there and of its kind;
// one with a remote default takes it when absent or of another kind; any other is left out then.
Result<json::Value> read_args(const commands::CommandEntry& e, const json::Value& args) {
    // Only declared keys are copied, so extra ones from the client do not reach the body.
    json::Value out = json::Value::object();
    for (const auto& a : e.args) {
        std::string key(a.key);
        const json::Value* v = nullptr;
        // Arguments that are no object count as an empty one: required keys are then reported
        // missing and defaults apply.
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end()) v = &*it;
        }
        const bool of_its_kind = v != nullptr && fits(a.shape, *v);
        // Tested before `required`, so an argument with a remote default raises no error even when
        // it is required too. The default is kept as JSON text and parsed when needed.
        if (!a.remote_default.empty()) {
            out[key] = of_its_kind ? *v : json::Value::parse(a.remote_default);
        } else if (a.required) {
            if (v == nullptr) return err("Missing argument: " + key);
            if (!of_its_kind) return err("Invalid argument " + key + ": " + invalid_type(*v, wanted(a.shape)));
            out[key] = *v;
        } else if (of_its_kind) {
            out[key] = *v;
        }
    }
    return out;
}

// Rebuilds the body's ordered answer as a json::Value, calling itself for every nested object and
// array.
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
    // Each number keeps its own type. Taken through a double, 9007199254740993 would come out as
    // 9007199254740992.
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
class HeldReply : public commands::Reply {
public:
    // Moves the outcome out, so it is called once per reply. If the body settled the reply
    // earlier, the predicate is already true and nothing blocks.
    Result<json::Value> wait() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return outcome_.has_value(); });
        return std::move(*outcome_);
    }

protected:
    void on_resolve(std::string json_text) override {
        // Text that does not parse becomes an error, so the waiting thread is released either way.
        auto v = json::parse_value(json_text);
        set(v ? Result<json::Value>(std::move(v).value()) : Result<json::Value>(err(v.error())));
    }
    void on_reject(std::string text) override { set(err(std::move(text))); }

private:
    void set(Result<json::Value> r) {
        std::lock_guard<std::mutex> g(m_);
        outcome_.emplace(std::move(r));
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    // Empty until the reply is settled; guarded by `m_`.
    std::optional<Result<json::Value>> outcome_;
};

}  // namespace

Result<std::vector<RemoteEntry>> build_remote_table(std::span<const commands::CommandEntry> table) {
    // The null entry marks the one command answered here without a body. Being in the list first,
    // it also makes a table entry with that remote name fail as declared twice.
    std::vector<RemoteEntry> t = {{"run_doctor", nullptr}};
    for (const auto& e : table) {
        // A command without a remote name cannot be reached by remote clients.
        if (e.remote_name.empty()) continue;
        for (const auto& taken : t)
            if (taken.name == e.remote_name)
                return err("Remote command " + std::string(e.remote_name) + " is declared twice");
        // Points into the caller's table, which must outlive the result.
        t.push_back({e.remote_name, &e});
    }
    return t;
}

std::span<const std::string_view> remote_command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const auto& e : table()) n.push_back(e.name);
        return n;
    }();
    return names;
}

// Resolves and checks a call without running it. An empty body name in the result means the
// built-in answer, for which the arguments are not read.
Result<RemoteCall> remote_call(std::string_view name, const json::Value& args) {
    const RemoteEntry* e = nullptr;
    for (const auto& t : table())
        if (t.name == name) e = &t;
    if (e == nullptr) return err("Unknown command: " + std::string(name));
    if (e->cmd == nullptr) return RemoteCall{"", json::Value::object()};
    auto body_args = read_args(*e->cmd, args);
    if (!body_args) return std::move(body_args).take_error();
    return RemoteCall{std::string(e->cmd->name), std::move(body_args).value()};
}

Result<json::Value> dispatch_remote_command(std::string_view name, json::Value args,
                                            const std::shared_ptr<commands::App>& app) {
    auto rc = remote_call(name, args);
    if (!rc) return std::move(rc).take_error();
    if (rc->body.empty()) return json::Value{{"issues", json::Value::array()}, {"status", "ok"}};
    // Looked up by the desktop name, while the error gives the name the client used.
    const commands::CommandEntry* cmd = app::find_command(rc->body);
    if (cmd == nullptr) return err("Unknown command: " + std::string(name));

    // Shared with the call, so a body that answers from another thread can hold on to it.
    auto reply = std::make_shared<HeldReply>();
    commands::Call call;
    call.name = rc->body;
    call.args = std::move(rc->args);
    call.app = app;
    call.reply = reply;
    // As the desktop's wrapper does: a throwing body answers its exception's text, and a body
    // that answers later (from another thread) is waited for.
    try {
        commands::CommandCtx ctx(call);
        commands::Answer a = commands::run_body(*cmd, ctx);
        // Asked before deferred(), so a call whose arguments failed returns its error here and
        // does not go on to wait for a reply.
        if (ctx.failed()) {
            if (ctx.failed_missing()) return err("Missing argument: " + ctx.failed_key());
            return err("Invalid argument " + ctx.failed_key() + ": " + ctx.failed_reason());
        }
        if (!ctx.deferred()) {
            if (!a) return std::move(a).take_error();
            return sorted(a.value());
        }
    } catch (...) {
        return err(app::exception_text(std::current_exception()));
    }
    // Reached only by a deferred body. The context has ended with the try block, but `call` and
    // `reply` live through the wait.
    return reply->wait();
}

}  // namespace marnel::remote
