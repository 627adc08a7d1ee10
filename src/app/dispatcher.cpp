#include "app/dispatcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "support/log.hpp"
#include "support/memory_reserve.hpp"
#include "support/task_runtime.hpp"

namespace marnel::app {

namespace {

struct Added {
    std::mutex m;
    std::vector<commands::CommandEntry> entries;
    bool fixed = false;  // the table is built: nothing more is taken
};

Added& added() {
    static Added a;
    return a;
}

}  // namespace

void add_commands(std::span<const commands::CommandEntry> entries) {
    Added& a = added();
    std::lock_guard<std::mutex> g(a.m);
    if (a.fixed) {
        log_line("[Dispatcher] Commands added after the table was built are not on it");
        return;
    }
    a.entries.insert(a.entries.end(), entries.begin(), entries.end());
}

std::span<const commands::CommandEntry> command_table() {
    static const std::vector<commands::CommandEntry> table = [] {
        Added& a = added();
        std::lock_guard<std::mutex> g(a.m);
        a.fixed = true;
        auto built = build_command_table(a.entries);
        if (!built) {
            // A program with an ambiguous table is wrong as built: it must not answer anything.
            log_line("[Dispatcher] " + built.error());
            std::abort();
        }
        auto t = std::move(*built);
        std::sort(t.begin(), t.end(), [](const commands::CommandEntry& a, const commands::CommandEntry& b) {
            if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
            return a.name < b.name;
        });
        return t;
    }();
    return table;
}

const commands::CommandEntry* find_command(std::string_view name) {
    auto t = command_table();
    auto it = std::lower_bound(t.begin(), t.end(), name, [](const commands::CommandEntry& e, std::string_view n) {
        if (e.name.size() != n.size()) return e.name.size() < n.size();
        return e.name < n;
    });
    if (it == t.end() || it->name != name) return nullptr;
    return &*it;
}

void run_call(const commands::CommandEntry& entry, commands::Call& call) {
    // A failure's answer before this call may have let the reserve go.
    keep_memory_reserve();
    // Whatever the body throws becomes the call's error: no call is left without its answer.
    // (An answer already sent, by a body that took its reply, stays the only one.)
    try {
        commands::CommandCtx ctx(call);
        commands::Answer a = run_body(entry, ctx);
        if (ctx.deferred()) return;
        if (a) call.reply->resolve(json::compact(a.value()));
        else call.reply->reject(a.error());
    } catch (...) {
        call.reply->fail(std::current_exception());
    }
}

bool invoke_dispatch(commands::Call&& call) {
    const commands::CommandEntry* e = find_command(call.name);
    if (e == nullptr) return false;
    // Taken: from here the call is answered, also when its task cannot even be queued.
    std::shared_ptr<commands::Reply> reply = call.reply;
    try {
        auto held = std::make_shared<commands::Call>(std::move(call));
        if (!e->takes_args()) held->args = json::Value::object();
        TaskRuntime::global().spawn([e, held] { run_call(*e, *held); });
    } catch (...) {
        if (reply) reply->fail(std::current_exception());
    }
    return true;
}

}  // namespace marnel::app
