/*
 * Takes a page's call to a platform service from its dotted name to at most one answer. The name
 * is split, checked against the permission list and looked up in the service table; then the
 * arguments are decoded and the entry's body runs. A body answers at once or copies the answer
 * into a worker task or a service callback that does so later. Copies of the answer share one flag
 * that drops a second reply, and an exception on the way becomes an error reply. File bodies
 * resolve their path again and give the worker only the resolved place.
 */
#include "app/page_router.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/dispatcher.hpp"
#include "app/manifest.hpp"
#include "app/page_files.hpp"
#include "app/page_permissions.hpp"
#include "app/page_service_args.hpp"
#include "app/page_terminals.hpp"
#include "support/home_folders.hpp"
#include "support/path_normal.hpp"
#include "support/task_runtime.hpp"

namespace marnel::app {

namespace {

using json::Value;
using Answer = std::function<void(Result<std::string>)>;

// What a service's body is handed besides its decoded arguments.
struct ServiceCall {
    PageServices& svc;
    commands::PageLink& page;
    // The name, op and answer members point into the frames of route and route_platform_call and
    // hold only while the body runs. Work that finishes later must own its copies, which is why
    // bodies capture answer by value and read_or_write turns op into a string.
    std::string_view name;  // "<service>.<operation>"
    std::string_view op;
    const Answer& answer;
};

// One entry of the table: a service's name, its arguments (read in this order before the body
// runs; the first failure is the answer) and its body, which answers exactly once.
struct ServiceEntry {
    std::string_view name;
    std::vector<ServiceArg> args;
    // One body may serve several names, as read_or_write does, and tells them apart by op.
    void (*body)(const ServiceCall&, const ServiceArgs&);
};

Result<std::string> value(const Value& v) { return json::compact(v); }

// The answer `make` gives, or, when making it throws (memory that ran out while a file's bytes
// were listed), the error that stopped it: a call answered later, from a worker or a service's
// callback, is answered all the same.
template <class Make>
void answer_made(const Answer& answer, Make make) {
    Result<std::string> r = err("");
    try {
        r = make();
    } catch (...) {
        r = err("");  // what was made so far goes before the error is
        r = err(exception_text(std::current_exception()));
    }
    // Kept outside the try, so that an exception from the answer itself is not taken for a failure
    // of make and answered again.
    answer(std::move(r));
}

// An operation with nothing to return answers JSON null on success; a failure keeps its error
// text.
Result<std::string> done_value(const Status& s) { return s ? value(nullptr) : Result<std::string>(err(s.error())); }

// Gives one spelling per path: "/a/b/" becomes "/a/b", a lone "/" stays, and an empty result
// becomes ".".
std::string clean_path(const std::filesystem::path& p) {
    std::filesystem::path n = marnel::lexically_normal(p);
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

// Sends bytes as numbers from 0 to 255, so content that is not UTF-8 survives the JSON text.
// Reading them as unsigned char matters: the byte 0xE9 becomes 233, where a signed char would give
// -23.
Value byte_list(const std::string& bytes) {
    Value v = Value::array();
    for (unsigned char c : bytes) v.push_back(c);
    return v;
}

void open_dialog(const ServiceCall& c, const ServiceArgs& a) {
    OpenDialogOptions o;
    o.directory = a.flag("directory");
    o.multiple = a.flag("multiple");
    o.title = a.opt_text("title");
    o.default_path = a.opt_text("defaultPath");
    for (const ServiceArgs& f : a.records("filters")) o.filters.push_back({f.text("name"), f.texts("extensions")});
    // Copied out of the options because the callback needs it and may run after they are gone.
    bool multiple = o.multiple;
    c.svc.open_dialog(o, [answer = c.answer, multiple](std::optional<std::vector<std::string>> paths) {
        // No choice and an empty choice both answer null. With multiple set the answer is a list
        // even for a single path; otherwise it is a bare string.
        if (!paths || paths->empty()) return answer(value(nullptr));
        if (multiple) return answer(value(Value(*paths)));
        answer(value(Value(paths->front())));
    });
}

MessageDialogOptions message_options(const ServiceArgs& a) {
    MessageDialogOptions o;
    o.message = a.text("message");
    o.title = a.opt_text("title");
    // Present even when the page sent none, since the table defaults it to "info" and admits just
    // three words. "info" has no branch here and leaves the kind that the options start with.
    const std::string& kind = a.text("kind");
    if (kind == "warning") o.kind = MessageKind::Warning;
    else if (kind == "error") o.kind = MessageKind::Error;
    o.ok_label = a.opt_text("okLabel");
    o.cancel_label = a.opt_text("cancelLabel");
    return o;
}

// dialog.ask and dialog.confirm differ only in their buttons' default labels.
void ask_dialog(const ServiceCall& c, const ServiceArgs& a) {
    MessageDialogOptions o = message_options(a);
    if (!o.ok_label) o.ok_label = c.op == "ask" ? "Yes" : "Ok";
    if (!o.cancel_label) o.cancel_label = c.op == "ask" ? "No" : "Cancel";
    c.svc.ask_dialog(o, [answer = c.answer](bool yes) { answer(value(Value(yes))); });
}

void message_dialog(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.message_dialog(message_options(a), [answer = c.answer] { answer(value(nullptr)); });
}

// The path was checked before the arguments were read.
void watch(const ServiceCall& c, const ServiceArgs& a) {
    std::shared_ptr<commands::Channel> ch = a.channel("onEvent");
    // The callback owns a share of the channel, so notices can still be sent after this body has
    // returned. The cast loses nothing, because the table caps delayMs at 3600000.
    auto r = c.svc.watch(clean_path(a.text("path")), a.flag("recursive"), static_cast<uint32_t>(a.number("delayMs")),
                         [ch](const WatchNotice& n) {
                             Value item{{"kind", watch_kind_name(n.kind)}, {"paths", n.paths}};
                             ch->send(json::compact(item));
                         });
    if (!r) return c.answer(err(r.error()));
    c.answer(value(Value(r.value())));
}

void unwatch(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.unwatch(a.number("id"));
    c.answer(value(nullptr));
}

// fs.read, fs.write, fs.remove: on a worker, since a file may be large or slow to reach.
void read_or_write(const ServiceCall& c, const ServiceArgs& a) {
    const std::string& path = a.text("path");
    // Without a home folder this is an empty path, which scoped_path refuses, so the call ends as
    // forbidden.
    auto home = user_home_dir().value_or(std::filesystem::path());
    std::string data = c.op == "write" ? a.text("data") : std::string();
    // The place the check resolved, not the text: a link there may change meanwhile.
    auto real = perm::scoped_path(c.op, path, home);
    if (!real) return c.answer(err("forbidden path: " + path));
    TaskRuntime::global().spawn([op = std::string(c.op), real = *real, data = std::move(data), answer = c.answer] {
        answer_made(answer, [&]() -> Result<std::string> {
            if (op == "write") return done_value(files::write(real, data));
            auto r = files::read(real);
            return r ? value(byte_list(*r)) : Result<std::string>(err(r.error()));
        });
    });
}

void remove(const ServiceCall& c, const ServiceArgs& a) {
    const std::string& path = a.text("path");
    auto home = user_home_dir().value_or(std::filesystem::path());
    bool recursive = a.flag("recursive");
    // The entry itself goes, not what a link in its place leads to: its folder is resolved,
    // its name kept, and the result must pass the check again.
    std::filesystem::path p(clean_path(path));
    // Links are followed for the parent only. If the last component is a link, its own name is
    // appended to the resolved parent, and so the link is what gets unlinked.
    auto parent = perm::resolve(p.parent_path());
    std::string entry_name = p.filename().string();
    // A path such as "/" has no entry name to remove. The permission check does follow a link in
    // the entry's place, so a link whose target lies outside the tree is refused and stays.
    if (!parent || entry_name.empty() || entry_name == "." || entry_name == ".." ||
        !perm::path_allowed("remove", (*parent / entry_name).string(), home))
        return c.answer(err("forbidden path: " + path));
    TaskRuntime::global().spawn([parent = *parent, entry_name, recursive, answer = c.answer] {
        answer_made(answer, [&] { return done_value(files::remove(parent, entry_name, recursive)); });
    });
}

// pty.*: the platform's own terminals, each named by its child's process id.
pid_t terminal(const ServiceArgs& a) { return static_cast<pid_t>(a.number("pid")); }

void spawn_terminal(const ServiceCall& c, const ServiceArgs& a) {
    TerminalSpawn s;
    s.file = a.text("file");
    s.args = a.texts("args");
    // The table caps both sizes at 65535, so the casts to 16 bits lose nothing.
    s.cols = static_cast<uint16_t>(a.number("cols"));
    s.rows = static_cast<uint16_t>(a.number("rows"));
    s.cwd = a.opt_text("cwd");
    s.env = a.vars("env");
    // The table fills in 80 by 24 for a missing size and limits it from above, but lets through a
    // zero that the page sent, so it is caught before anything is started.
    if (s.cols == 0 || s.rows == 0) return c.answer(err("invalid args for pty.spawn: the size must not be 0"));
    // The answer is the child's process id, which the page passes back as pid in the other pty
    // calls.
    c.svc.terminals()->spawn(std::move(s), [answer = c.answer](Result<pid_t> r) {
        answer(r ? value(Value(static_cast<int64_t>(*r))) : Result<std::string>(err(r.error())));
    });
}

void write_terminal(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.terminals()->write(terminal(a), a.text("data"), [answer = c.answer](Status s) { answer(done_value(s)); });
}

void resize_terminal(const ServiceCall& c, const ServiceArgs& a) {
    auto cols = static_cast<uint16_t>(a.number("cols"));
    auto rows = static_cast<uint16_t>(a.number("rows"));
    // Resizing reports its status directly, whereas the other terminal operations answer from a
    // callback.
    c.answer(done_value(c.svc.terminals()->resize(terminal(a), cols, rows)));
}

void read_terminal(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.terminals()->read(terminal(a), [answer = c.answer](Result<std::optional<std::string>> r) {
        answer_made(answer, [&]() -> Result<std::string> {
            // There are three outcomes: an error, a list of bytes, or null when the read succeeded
            // but the optional is empty.
            if (!r) return err(r.error());
            return value(*r ? byte_list(**r) : Value());
        });
    });
}

void kill_terminal(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.terminals()->kill(terminal(a), [answer = c.answer](Status s) { answer(done_value(s)); });
}

void terminal_exit_status(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.terminals()->exit_status(terminal(a), [answer = c.answer](Result<int> r) {
        answer(r ? value(Value(*r)) : Result<std::string>(err(r.error())));
    });
}

void notifications_allowed(const ServiceCall& c, const ServiceArgs&) {
    c.answer(value(Value(c.svc.notifications_allowed())));
}

void request_notification_permission(const ServiceCall& c, const ServiceArgs&) {
    c.answer(value(Value(c.svc.request_notification_permission())));
}

void notify(const ServiceCall& c, const ServiceArgs& a) {
    c.answer(done_value(c.svc.notify(a.text("title"), a.opt_text("body"))));
}

void resolve_directory(const ServiceCall& c, const ServiceArgs& a) {
    const std::string& dir = a.text("directory");
    if (dir != "home") return c.answer(err("Unknown directory: " + dir));
    auto home = user_home_dir();
    // A missing home folder is an error of its own here, unlike in the file operations, where it
    // shows up as a forbidden path.
    if (!home) return c.answer(err(kNoHome));
    c.answer(value(Value(clean_path(*home))));
}

void join_paths(const ServiceCall& c, const ServiceArgs& a) {
    std::filesystem::path p;
    // Appending an absolute part discards what came before it: "/a" and "b" give "/a/b", but "/a"
    // and "/b" give "/b". An empty list ends up as ".".
    for (const auto& s : a.texts("paths")) p /= s;
    c.answer(value(Value(clean_path(p))));
}

void normalize_path(const ServiceCall& c, const ServiceArgs& a) { c.answer(value(Value(clean_path(a.text("path"))))); }

// Only a restart that could not start the new process comes back.
void restart(const ServiceCall& c, const ServiceArgs&) { c.answer(done_value(c.svc.restart())); }

// Sends no answer of its own. The table holds the code to at most 255 and uses 0 when none is
// given.
void exit_process(const ServiceCall& c, const ServiceArgs& a) { c.svc.exit(static_cast<int>(a.number("code"))); }

void open_target(const ServiceCall& c, const ServiceArgs& a) {
    const std::string& target = a.text("path");
    if (!manifest::opener_accepts(target)) return c.answer(err("Not allowed to open " + target));
    c.answer(done_value(c.svc.open_target(target)));
}

void update_check(const ServiceCall& c, const ServiceArgs&) {
    c.svc.update_check([answer = c.answer](Result<std::optional<updater::UpdateOffer>> r) {
        if (!r) return answer(err(r.error()));
        // Null tells the page that the check worked and there is no offer; a check that failed has
        // already answered with its error.
        if (!*r) return answer(value(nullptr));
        const updater::UpdateOffer& o = **r;
        auto opt = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
        // The page passes rid back to updater.download_and_install to name this offer. A missing
        // date or body is sent as null, so the keys are there each time.
        answer(value(Value{{"rid", o.rid},
                           {"currentVersion", o.current_version},
                           {"version", o.release.version},
                           {"date", opt(o.release.pub_date)},
                           {"body", opt(o.release.notes)},
                           {"rawJson", o.release.raw}}));
    });
}

void update_install(const ServiceCall& c, const ServiceArgs& a) {
    std::shared_ptr<commands::Channel> ch = a.channel("onEvent");
    // The progress of the download, as {"event":"Started"|"Progress"|"Finished","data":{..}}.
    auto progress = [ch](const updater::Progress& p) {
        using K = updater::Progress::Kind;
        // Started carries contentLength even when no total was given, as null, while Finished has
        // no data member at all.
        Value item;
        if (p.kind == K::Started)
            item = Value{{"event", "Started"},
                         {"data", Value{{"contentLength", p.content_length ? Value(*p.content_length) : Value()}}}};
        else if (p.kind == K::Progress)
            item = Value{{"event", "Progress"}, {"data", Value{{"chunkLength", p.chunk_length}}}};
        else item = Value{{"event", "Finished"}};
        ch->send(json::compact(item));
    };
    // Progress travels over the channel; the call's own answer is kept for the final status.
    c.svc.update_install(a.number("rid"), progress, [answer = c.answer](Status s) { answer(done_value(s)); });
}

void close_resource(const ServiceCall& c, const ServiceArgs& a) {
    c.svc.close_resource(a.number("rid"));
    c.answer(value(nullptr));
}

void set_theme(const ServiceCall& c, const ServiceArgs& a) {
    // A missing theme arrives as an empty optional and is passed on as such. Words other than
    // "dark" and "light" have already been turned down by the table.
    c.answer(done_value(c.svc.set_theme(a.opt_text("theme"))));
}

const std::vector<ServiceEntry>& service_table() {
    using namespace arg;
    // Shared by the three message dialogs, each of which copies it into its own entry, so a change
    // here affects them all.
    const std::vector<ServiceArg> message_args = {
        text("message"),
        text("title").optional(),
        text("kind").optional("info").one_of({"info", "warning", "error"}, R"(expected "info", "warning" or "error")"),
        text("okLabel").optional(),
        text("cancelLabel").optional(),
    };
    // A terminal's process id comes first: when it is wrong, so is the call.
    const ServiceArg pid = number("pid", INT32_MAX);
    // A name must also be granted in the permission list, or the call is refused before this table
    // is consulted; fs.unwatch is the exception, being checked as watch. The reverse gap is
    // allowed: event.listen is granted but has no entry here, so it answers that it is not
    // available.
    static const std::vector<ServiceEntry> table = {
        {"dialog.open",
         {flag("directory"), flag("multiple"), text("title").optional(), text("defaultPath").optional(),
          records("filters", {text("name"), texts("extensions")}).optional()},
         open_dialog},
        {"dialog.ask", message_args, ask_dialog},
        {"dialog.confirm", message_args, ask_dialog},
        {"dialog.message", message_args, message_dialog},
        {"fs.watch",
         {text("path"), flag("recursive"), number("delayMs", 3600000).optional(2000), channel("onEvent")},
         watch},
        {"fs.unwatch", {number("id", UINT64_MAX)}, unwatch},
        {"fs.read", {text("path")}, read_or_write},
        {"fs.write", {text("path"), bytes("data")}, read_or_write},
        {"fs.remove", {text("path"), flag("recursive")}, remove},
        {"pty.spawn",
         {text("file").plain_text().not_empty("expected a program"), texts("args").optional().plain_text(),
          number("cols", 65535).optional(80), number("rows", 65535).optional(24), text("cwd").optional().plain_text(),
          vars("env").optional()},
         spawn_terminal},
        {"pty.write", {pid, bytes("data")}, write_terminal},
        {"pty.resize", {pid, number("cols", 65535), number("rows", 65535)}, resize_terminal},
        {"pty.read", {pid}, read_terminal},
        {"pty.kill", {pid}, kill_terminal},
        {"pty.exitstatus", {pid}, terminal_exit_status},
        {"notification.is_permission_granted", {}, notifications_allowed},
        {"notification.request_permission", {}, request_notification_permission},
        {"notification.notify", {text("title"), text("body").optional()}, notify},
        {"path.resolve_directory", {text("directory")}, resolve_directory},
        {"path.join", {texts("paths")}, join_paths},
        {"path.normalize", {text("path")}, normalize_path},
        {"process.restart", {}, restart},
        {"process.exit", {number("code", 255).optional(0)}, exit_process},
        {"shell.open", {text("path").plain_text()}, open_target},
        {"updater.check", {}, update_check},
        {"updater.download_and_install", {number("rid", UINT64_MAX), channel("onEvent")}, update_install},
        {"resources.close", {number("rid", UINT64_MAX)}, close_resource},
        {"window.set_theme",
         {text("theme").optional().one_of({"dark", "light"}, R"(expected "dark", "light" or null)")},
         set_theme},
    };
    return table;
}

// The pointer leads into the static table and so outlives the call; null means that no body exists
// for the name.
const ServiceEntry* find_service(std::string_view name) {
    for (const ServiceEntry& e : service_table())
        if (e.name == name) return &e;
    return nullptr;
}

void route(PageServices& services, commands::PageLink& page, PlatformCall& call, const Answer& once) {
    auto dot = call.service.find('.');
    // Both halves must be non-empty, so "read", ".read" and "fs." are refused. The split is at the
    // first dot, and any later dot stays in op.
    if (dot == std::string::npos || dot == 0 || dot + 1 == call.service.size())
        return once(err("Unknown platform service " + call.service));
    std::string service = call.service.substr(0, dot);
    std::string op = call.service.substr(dot + 1);

    // Stopping a watch belongs to watching; it needs no path.
    std::string_view checked_op = (service == "fs" && op == "unwatch") ? std::string_view("watch") : op;
    std::optional<std::string> path;
    // The path is taken from the raw arguments because permission is settled before they are
    // decoded. One that is missing or not text stays unset, and perm::check then refuses the call.
    if (service == "fs" && op != "unwatch") {
        const Value* p = call.args.is_object() && call.args.contains("path") ? &call.args["path"] : nullptr;
        if (p != nullptr && p->is_string()) path = p->get<std::string>();
    }
    auto home = user_home_dir().value_or(std::filesystem::path());
    if (service == "fs" && op == "unwatch") {
        if (!perm::operation_allowed(call.window, service, checked_op)) return once(err(call.service + " not allowed"));
    } else if (auto s = perm::check(call.window, service, checked_op, path, home); !s) {
        return once(err(s.error()));
    }
    // Looked up only after the permission check, so a refused call gets the same error whether or
    // not it has a body.
    const ServiceEntry* entry = find_service(call.service);
    if (entry == nullptr) return once(err(call.service + " is not available"));
    auto args = decode_service_args(entry->args, call.args, call.service, page);
    if (!args) return once(err(args.error()));
    entry->body(ServiceCall{services, page, call.service, op, once}, *args);
}

}  // namespace

void route_platform_call(PageServices& services, commands::PageLink& page, PlatformCall call) {
    // The first answer is the only one. One that cannot be handed on (memory ran out while its
    // message was made) is followed by the error that stopped it.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Every copy of this function shares the one flag, including the copies that bodies put into
    // callbacks and worker tasks.
    Answer once = [answered, inner = std::move(call.answer)](Result<std::string> r) {
        // The exchange tests and sets in one step, so when two threads answer together only one of
        // them goes on.
        if (answered->exchange(true)) return;
        // The error goes to inner and not through once, because the flag is already set and once
        // would drop it.
        commands::or_failure([&] { inner(std::move(r)); }, [&](std::string e) { inner(err(std::move(e))); });
    };
    // Catches what throws while the call is routed or its body runs. If the body had answered
    // before it threw, the flag discards this error.
    commands::or_failure([&] { route(services, page, call, once); }, [&](std::string e) { once(err(std::move(e))); });
}

}  // namespace marnel::app
