#include "app/page_router.hpp"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>

#include "app/manifest.hpp"
#include "app/page_files.hpp"
#include "app/page_permissions.hpp"
#include "app/page_terminals.hpp"
#include "support/paths.hpp"
#include "support/task_runtime.hpp"

namespace marnel::app {

namespace {

using json::Value;
using Answer = std::function<void(Result<std::string>)>;

// Argument reader for one call: the first failure stops the rest and becomes the answer.
class Args {
public:
    Args(const std::string& service, const Value& v) : service_(service), v_(v) {}

    std::optional<std::string> text(const char* key, bool required) {
        const Value* x = find(key);
        if (x == nullptr || x->is_null()) {
            if (required) fail(key, "missing");
            return std::nullopt;
        }
        if (!x->is_string()) {
            fail(key, "expected a string");
            return std::nullopt;
        }
        return x->get<std::string>();
    }
    bool flag(const char* key, bool dflt) {
        const Value* x = find(key);
        if (x == nullptr || x->is_null()) return dflt;
        if (!x->is_boolean()) {
            fail(key, "expected a boolean");
            return dflt;
        }
        return x->get<bool>();
    }
    std::optional<uint64_t> number(const char* key, bool required, uint64_t max) {
        const Value* x = find(key);
        if (x == nullptr || x->is_null()) {
            if (required) fail(key, "missing");
            return std::nullopt;
        }
        if (!x->is_number_unsigned() || x->get<uint64_t>() > max) {
            fail(key, "expected a number from 0 to " + std::to_string(max));
            return std::nullopt;
        }
        return x->get<uint64_t>();
    }
    std::vector<std::string> texts(const char* key, bool required) {
        std::vector<std::string> out;
        const Value* x = find(key);
        if (x == nullptr || x->is_null()) {
            if (required) fail(key, "missing");
            return out;
        }
        if (!x->is_array()) {
            fail(key, "expected a list of strings");
            return out;
        }
        for (const auto& e : *x) {
            if (!e.is_string()) {
                fail(key, "expected a list of strings");
                return {};
            }
            out.push_back(e.get<std::string>());
        }
        return out;
    }
    // Bytes: a text (its UTF-8) or a list of numbers from 0 to 255.
    std::string bytes(const char* key) {
        const Value* x = find(key);
        if (x == nullptr || x->is_null()) {
            fail(key, "missing");
            return {};
        }
        if (x->is_string()) return x->get<std::string>();
        std::string out;
        if (x->is_array()) {
            out.reserve(x->size());
            for (const auto& e : *x) {
                if (!e.is_number_unsigned() || e.get<uint64_t>() > 255) {
                    out.clear();
                    break;
                }
                out.push_back(static_cast<char>(e.get<uint64_t>()));
            }
            if (out.size() == x->size()) return out;
        }
        fail(key, "expected a text or a list of bytes");
        return {};
    }
    // A text handed to the system, which would cut it at a NUL byte.
    std::optional<std::string> plain(const char* key, bool required) {
        auto t = text(key, required);
        if (t && t->find('\0') != std::string::npos) {
            fail(key, "holds a NUL character");
            return std::nullopt;
        }
        return t;
    }
    const Value* raw(const char* key) { return find(key); }
    void fail(const char* key, const std::string& why) {
        if (error_.empty()) error_ = "invalid args `" + std::string(key) + "` for " + service_ + ": " + why;
    }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    const Value* find(const char* key) {
        if (!v_.is_object()) return nullptr;
        auto it = v_.find(key);
        return it == v_.end() ? nullptr : &*it;
    }
    const std::string& service_;
    const Value& v_;
    std::string error_;
};

Result<std::string> value(const Value& v) { return json::compact(v); }

MessageDialogOptions message_options(Args& a) {
    MessageDialogOptions o;
    o.message = a.text("message", true).value_or("");
    o.title = a.text("title", false);
    std::string kind = a.text("kind", false).value_or("info");
    if (kind == "warning") o.kind = MessageKind::Warning;
    else if (kind == "error") o.kind = MessageKind::Error;
    else if (kind != "info") a.fail("kind", "expected \"info\", \"warning\" or \"error\"");
    o.ok_label = a.text("okLabel", false);
    o.cancel_label = a.text("cancelLabel", false);
    return o;
}

std::string clean_path(const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

std::optional<uint64_t> channel_id(const Value* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const std::string& s = v->get_ref<const std::string&>();
    if (s.rfind(commands::kChannelPrefix, 0) != 0) return std::nullopt;
    uint64_t id = 0;
    const char* b = s.data() + commands::kChannelPrefix.size();
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), id);
    if (ec != std::errc() || p != s.data() + s.size() || p == b) return std::nullopt;
    return id;
}

Result<std::string> done_value(const Status& s) { return s ? value(nullptr) : Result<std::string>(err(s.error())); }

Value byte_list(const std::string& bytes) {
    Value v = Value::array();
    for (unsigned char c : bytes) v.push_back(c);
    return v;
}

// fs.read, fs.write, fs.remove: on a worker, since a file may be large or slow to reach.
void route_files(std::string_view op, Args& a, const Answer& answer) {
    std::string path = a.text("path", true).value_or("");
    auto home = user_home_dir().value_or(std::filesystem::path());
    auto forbidden = [&] { answer(err("forbidden path: " + path)); };
    if (op == "read" || op == "write") {
        std::string data = op == "write" ? a.bytes("data") : std::string();
        if (a.failed()) return answer(err(a.error()));
        // The place the check resolved, not the text: a link there may change meanwhile.
        auto real = perm::scoped_path(op, path, home);
        if (!real) return forbidden();
        TaskRuntime::global().spawn([op = std::string(op), real = *real, data = std::move(data), answer] {
            if (op == "write") return answer(done_value(files::write(real, data)));
            auto r = files::read(real);
            answer(r ? value(byte_list(*r)) : Result<std::string>(err(r.error())));
        });
        return;
    }
    bool recursive = a.flag("recursive", false);
    if (a.failed()) return answer(err(a.error()));
    // The entry itself goes, not what a link in its place leads to: its folder is resolved,
    // its name kept, and the result must pass the check again.
    std::filesystem::path p(clean_path(path));
    auto parent = perm::resolve(p.parent_path());
    std::string entry_name = p.filename().string();
    if (!parent || entry_name.empty() || entry_name == "." || entry_name == ".." ||
        !perm::path_allowed("remove", (*parent / entry_name).string(), home))
        return forbidden();
    TaskRuntime::global().spawn([parent = *parent, entry_name, recursive, answer] {
        answer(done_value(files::remove(parent, entry_name, recursive)));
    });
}

// pty.*: the platform's own terminals, each named by its child's process id.
void route_terminals(PageTerminals& terms, std::string_view op, Args& a, const Answer& answer) {
    if (op == "spawn") {
        TerminalSpawn s;
        s.file = a.plain("file", true).value_or("");
        if (!a.failed() && s.file.empty()) a.fail("file", "expected a program");
        s.args = a.texts("args", false);
        for (const auto& arg : s.args)
            if (arg.find('\0') != std::string::npos) a.fail("args", "holds a NUL character");
        s.cols = static_cast<uint16_t>(a.number("cols", false, 65535).value_or(80));
        s.rows = static_cast<uint16_t>(a.number("rows", false, 65535).value_or(24));
        s.cwd = a.plain("cwd", false);
        if (const Value* env = a.raw("env"); env != nullptr && !env->is_null()) {
            if (!env->is_object()) a.fail("env", "expected an object of texts");
            else
                for (const auto& [k, v] : env->items()) {
                    if (!v.is_string()) {
                        a.fail("env", "expected an object of texts");
                        break;
                    }
                    const std::string& val = v.get_ref<const std::string&>();
                    if (k.empty() || k.find_first_of(std::string("=\0", 2)) != std::string::npos ||
                        val.find('\0') != std::string::npos) {
                        a.fail("env", "invalid variable " + json::compact(Value(k)));
                        break;
                    }
                    s.env[k] = val;
                }
        }
        if (a.failed()) return answer(err(a.error()));
        if (s.cols == 0 || s.rows == 0) return answer(err("invalid args for pty.spawn: the size must not be 0"));
        terms.spawn(std::move(s), [answer](Result<pid_t> r) {
            answer(r ? value(Value(static_cast<int64_t>(*r))) : Result<std::string>(err(r.error())));
        });
        return;
    }
    auto pid = static_cast<pid_t>(a.number("pid", true, INT32_MAX).value_or(0));
    if (op == "write") {
        std::string data = a.bytes("data");
        if (a.failed()) return answer(err(a.error()));
        return terms.write(pid, std::move(data), [answer](Status s) { answer(done_value(s)); });
    }
    if (op == "resize") {
        auto cols = a.number("cols", true, 65535).value_or(0);
        auto rows = a.number("rows", true, 65535).value_or(0);
        if (a.failed()) return answer(err(a.error()));
        return answer(done_value(terms.resize(pid, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows))));
    }
    if (a.failed()) return answer(err(a.error()));
    if (op == "read")
        return terms.read(pid, [answer](Result<std::optional<std::string>> r) {
            if (!r) return answer(err(r.error()));
            answer(value(*r ? byte_list(**r) : Value()));
        });
    if (op == "kill") return terms.kill(pid, [answer](Status s) { answer(done_value(s)); });
    if (op == "exitstatus")
        return terms.exit_status(pid, [answer](Result<int> r) {
            answer(r ? value(Value(*r)) : Result<std::string>(err(r.error())));
        });
    answer(err("pty." + std::string(op) + " is not available"));
}

void route(PageServices& svc, commands::PageLink& page, const std::string& service, std::string_view op, Args& a,
           const Answer& answer) {
    const std::string name = service + "." + std::string(op);
    auto done_if_failed = [&] {
        if (!a.failed()) return false;
        answer(err(a.error()));
        return true;
    };

    if (service == "dialog" && op == "open") {
        OpenDialogOptions o;
        o.directory = a.flag("directory", false);
        o.multiple = a.flag("multiple", false);
        o.title = a.text("title", false);
        o.default_path = a.text("defaultPath", false);
        if (const Value* f = a.raw("filters"); f != nullptr && !f->is_null()) {
            if (!f->is_array()) a.fail("filters", "expected a list");
            else
                for (const auto& e : *f) {
                    Args fa(name, e);
                    FileFilter ff{fa.text("name", true).value_or(""), fa.texts("extensions", true)};
                    if (fa.failed()) {
                        a.fail("filters", fa.error());
                        break;
                    }
                    o.filters.push_back(std::move(ff));
                }
        }
        if (done_if_failed()) return;
        bool multiple = o.multiple;
        svc.open_dialog(o, [answer, multiple](std::optional<std::vector<std::string>> paths) {
            if (!paths || paths->empty()) return answer(value(nullptr));
            if (multiple) return answer(value(Value(*paths)));
            answer(value(Value(paths->front())));
        });
        return;
    }
    if (service == "dialog" && (op == "ask" || op == "confirm" || op == "message")) {
        MessageDialogOptions o = message_options(a);
        if (done_if_failed()) return;
        if (op == "message") {
            svc.message_dialog(o, [answer] { answer(value(nullptr)); });
            return;
        }
        if (!o.ok_label) o.ok_label = op == "ask" ? "Yes" : "Ok";
        if (!o.cancel_label) o.cancel_label = op == "ask" ? "No" : "Cancel";
        svc.ask_dialog(o, [answer](bool yes) { answer(value(Value(yes))); });
        return;
    }
    if (service == "fs" && op == "watch") {
        // The path was checked by the caller; here only the rest.
        std::string path = a.text("path", true).value_or("");
        bool recursive = a.flag("recursive", false);
        uint64_t delay = a.number("delayMs", false, 3600000).value_or(2000);
        std::optional<uint64_t> ch_id = channel_id(a.raw("onEvent"));
        if (!a.failed() && !ch_id) a.fail("onEvent", "expected a channel handle");
        if (done_if_failed()) return;
        std::shared_ptr<commands::Channel> ch = page.channel(*ch_id);
        if (!ch) return answer(err("invalid args `onEvent` for fs.watch: expected an open channel"));
        auto r = svc.watch(clean_path(path), recursive, static_cast<uint32_t>(delay), [ch](const WatchNotice& n) {
            Value item{{"kind", watch_kind_name(n.kind)}, {"paths", n.paths}};
            ch->send(json::compact(item));
        });
        if (!r) return answer(err(r.error()));
        return answer(value(Value(r.value())));
    }
    if (service == "fs" && (op == "read" || op == "write" || op == "remove")) return route_files(op, a, answer);
    if (service == "pty") return route_terminals(*svc.terminals(), op, a, answer);
    if (service == "fs" && op == "unwatch") {
        uint64_t id = a.number("id", true, UINT64_MAX).value_or(0);
        if (done_if_failed()) return;
        svc.unwatch(id);
        return answer(value(nullptr));
    }
    if (service == "notification") {
        if (op == "is_permission_granted") return answer(value(Value(svc.notifications_allowed())));
        if (op == "request_permission") return answer(value(Value(svc.request_notification_permission())));
        if (op == "notify") {
            std::string title = a.text("title", true).value_or("");
            auto body = a.text("body", false);
            if (done_if_failed()) return;
            auto s = svc.notify(title, body);
            return answer(s ? value(nullptr) : Result<std::string>(err(s.error())));
        }
    }
    if (service == "path") {
        if (op == "resolve_directory") {
            std::string dir = a.text("directory", true).value_or("");
            if (done_if_failed()) return;
            if (dir != "home") return answer(err("Unknown directory: " + dir));
            auto home = user_home_dir();
            if (!home) return answer(err(kNoHome));
            return answer(value(Value(clean_path(*home))));
        }
        if (op == "join") {
            auto parts = a.texts("paths", true);
            if (done_if_failed()) return;
            std::filesystem::path p;
            for (const auto& s : parts) p /= s;
            return answer(value(Value(clean_path(p))));
        }
        if (op == "normalize") {
            std::string p = a.text("path", true).value_or("");
            if (done_if_failed()) return;
            return answer(value(Value(clean_path(p))));
        }
    }
    if (service == "process") {
        if (op == "restart") {
            // Only a restart that could not start the new process comes back.
            auto s = svc.restart();
            return answer(s ? value(nullptr) : Result<std::string>(err(s.error())));
        }
        if (op == "exit") {
            uint64_t code = a.number("code", false, 255).value_or(0);
            if (done_if_failed()) return;
            return svc.exit(static_cast<int>(code));
        }
    }
    if (service == "shell" && op == "open") {
        std::string target = a.text("path", true).value_or("");
        if (done_if_failed()) return;
        if (!manifest::opener_accepts(target)) return answer(err("Not allowed to open " + target));
        auto s = svc.open_target(target);
        return answer(s ? value(nullptr) : Result<std::string>(err(s.error())));
    }
    if (service == "updater" && op == "check") {
        svc.update_check([answer](Result<std::optional<updater::UpdateOffer>> r) {
            if (!r) return answer(err(r.error()));
            if (!*r) return answer(value(nullptr));
            const updater::UpdateOffer& o = **r;
            auto opt = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
            answer(value(Value{{"rid", o.rid},
                               {"currentVersion", o.current_version},
                               {"version", o.release.version},
                               {"date", opt(o.release.pub_date)},
                               {"body", opt(o.release.notes)},
                               {"rawJson", o.release.raw}}));
        });
        return;
    }
    if (service == "updater" && op == "download_and_install") {
        uint64_t rid = a.number("rid", true, UINT64_MAX).value_or(0);
        std::optional<uint64_t> ch_id = channel_id(a.raw("onEvent"));
        if (!a.failed() && !ch_id) a.fail("onEvent", "expected a channel handle");
        if (done_if_failed()) return;
        std::shared_ptr<commands::Channel> ch = page.channel(*ch_id);
        if (!ch) return answer(err("invalid args `onEvent` for " + name + ": expected an open channel"));
        // The progress of the download, as {"event":"Started"|"Progress"|"Finished","data":{..}}.
        auto progress = [ch](const updater::Progress& p) {
            using K = updater::Progress::Kind;
            Value item;
            if (p.kind == K::Started)
                item = Value{{"event", "Started"},
                             {"data", Value{{"contentLength", p.content_length ? Value(*p.content_length) : Value()}}}};
            else if (p.kind == K::Progress)
                item = Value{{"event", "Progress"}, {"data", Value{{"chunkLength", p.chunk_length}}}};
            else
                item = Value{{"event", "Finished"}};
            ch->send(json::compact(item));
        };
        svc.update_install(rid, progress, [answer](Status s) { answer(s ? value(nullptr) : Result<std::string>(err(s.error()))); });
        return;
    }
    if (service == "resources" && op == "close") {
        uint64_t rid = a.number("rid", true, UINT64_MAX).value_or(0);
        if (done_if_failed()) return;
        svc.close_resource(rid);
        return answer(value(nullptr));
    }
    if (service == "window" && op == "set_theme") {
        auto theme = a.text("theme", false);
        if (!a.failed() && theme && *theme != "dark" && *theme != "light")
            a.fail("theme", "expected \"dark\", \"light\" or null");
        if (done_if_failed()) return;
        auto s = svc.set_theme(theme);
        return answer(s ? value(nullptr) : Result<std::string>(err(s.error())));
    }
    answer(err(name + " is not available"));
}

}  // namespace

void route_platform_call(PageServices& services, commands::PageLink& page, PlatformCall call) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Answer once = [answered, inner = std::move(call.answer)](Result<std::string> r) {
        if (!answered->exchange(true)) inner(std::move(r));
    };
    auto dot = call.service.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == call.service.size())
        return once(err("Unknown platform service " + call.service));
    std::string service = call.service.substr(0, dot);
    std::string op = call.service.substr(dot + 1);

    // Stopping a watch belongs to watching; it needs no path.
    std::string_view checked_op = (service == "fs" && op == "unwatch") ? std::string_view("watch") : op;
    std::optional<std::string> path;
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
    Args a(call.service, call.args);
    route(services, page, service, op, a, once);
}

}  // namespace marnel::app
