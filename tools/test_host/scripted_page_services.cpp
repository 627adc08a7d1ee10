/*
 * Answers the page's platform calls from a test's script and logs them, without touching the real
 * desktop. Calls whose result matters go through scripts_.call(), which logs and then picks an
 * answer, and each method turns a missing or odd answer into its own default; the rest are only
 * recorded and succeed. Watches live in a map guarded by m_, and fire() delivers notices to them
 * when asked. Dialog callbacks run before the method returns.
 */
#include "scripted_page_services.hpp"

namespace marnel::testhost {

namespace {

// An unset option is logged as null, so its key is still there for a test to check.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

const char* kind_name(app::MessageKind k) {
    switch (k) {
        case app::MessageKind::Warning: return "warning";
        case app::MessageKind::Error: return "error";
        case app::MessageKind::Info: break;
    }
    return "info";
}

json::Value message_detail(const app::MessageDialogOptions& o) {
    return json::Value{{"message", o.message},
                       {"title", opt_text(o.title)},
                       {"kind", kind_name(o.kind)},
                       {"okLabel", opt_text(o.ok_label)},
                       {"cancelLabel", opt_text(o.cancel_label)}};
}

}  // namespace

// An error or null means cancelled. A string is one path, and an array keeps only its strings:
// ["/a", 3, "/b"] gives "/a" and "/b". Another type, such as a number, gives an empty list, which
// is not the same as cancelled.
void ScriptedPageServices::open_dialog(const app::OpenDialogOptions& o,
                                       std::function<void(std::optional<std::vector<std::string>>)> done) {
    json::Value filters = json::Value::array();
    for (const auto& f : o.filters) filters.push_back(json::Value{{"name", f.name}, {"extensions", f.extensions}});
    auto r = scripts_.call("dialog.open", json::Value{{"directory", o.directory},
                                                      {"multiple", o.multiple},
                                                      {"title", opt_text(o.title)},
                                                      {"defaultPath", opt_text(o.default_path)},
                                                      {"filters", filters}});
    if (!r || r->is_null()) return done(std::nullopt);
    std::vector<std::string> paths;
    if (r->is_string()) paths.push_back(r->get<std::string>());
    else if (r->is_array())
        for (const auto& p : *r)
            if (p.is_string()) paths.push_back(p.get<std::string>());
    done(std::move(paths));
}

void ScriptedPageServices::ask_dialog(const app::MessageDialogOptions& o, std::function<void(bool)> done) {
    auto r = scripts_.call("dialog.ask", message_detail(o));
    // Only a scripted true counts as yes; an error, false or a value of another type is a no.
    done(r && r->is_boolean() && r->get<bool>());
}

void ScriptedPageServices::message_dialog(const app::MessageDialogOptions& o, std::function<void()> done) {
    scripts_.record("platform", "dialog.message", message_detail(o));
    done();
}

Result<uint64_t> ScriptedPageServices::watch(const std::string& path, bool recursive, uint32_t delay_ms,
                                             std::function<void(const app::WatchNotice&)> notify) {
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(m_);
        // Ids start at 1 and are not reused after unwatch(), so an old id can't reach a newer
        // watch.
        id = next_id_++;
        watches_[id] = Watch{path, recursive, delay_ms, std::move(notify)};
    }
    scripts_.record("platform", "fs.watch",
                    json::Value{{"id", id}, {"path", path}, {"recursive", recursive}, {"delayMs", delay_ms}});
    return id;
}

void ScriptedPageServices::unwatch(uint64_t id) {
    {
        std::lock_guard<std::mutex> g(m_);
        watches_.erase(id);
    }
    // Logged even when no watch had this id, where erase() does nothing.
    scripts_.record("platform", "fs.unwatch", json::Value{{"id", id}});
}

bool ScriptedPageServices::notifications_allowed() {
    auto r = scripts_.call("notification.is_permission_granted", json::Value::object());
    // Allowed unless the script answers false, the opposite default to ask_dialog().
    return !r || !r->is_boolean() || r->get<bool>();
}

std::string ScriptedPageServices::request_notification_permission() {
    auto r = scripts_.call("notification.request_permission", json::Value::object());
    return r && r->is_string() ? r->get<std::string>() : "granted";
}

Status ScriptedPageServices::notify(const std::string& title, const std::optional<std::string>& body) {
    scripts_.record("platform", "notification.notify", json::Value{{"title", title}, {"body", opt_text(body)}});
    return ok_status();
}

Status ScriptedPageServices::open_target(const std::string& target) {
    scripts_.record("platform", "shell.open", json::Value{{"path", target}});
    return ok_status();
}

Status ScriptedPageServices::restart() {
    scripts_.record("platform", "process.restart", json::Value::object());
    return ok_status();
}

void ScriptedPageServices::exit(int code) { scripts_.record("platform", "process.exit", json::Value{{"code", code}}); }

Status ScriptedPageServices::set_theme(const std::optional<std::string>& theme) {
    scripts_.record("platform", "window.set_theme", json::Value{{"theme", opt_text(theme)}});
    return ok_status();
}

// Paths must match exactly as text, and neither `recursive` nor the delay plays a part. A watch
// matching both ways is called once: with 1 and 2 on "/a" and 3 on "/b", path "/a" with id 3
// reaches all three and returns 3. With neither given it returns 0.
size_t ScriptedPageServices::fire(const std::optional<std::string>& path, std::optional<uint64_t> id,
                                  const app::WatchNotice& n) {
    std::vector<std::function<void(const app::WatchNotice&)>> targets;
    {
        std::lock_guard<std::mutex> g(m_);
        for (const auto& [wid, w] : watches_)
            if ((id && *id == wid) || (path && *path == w.path)) targets.push_back(w.notify);
    }
    // Called on copies after the lock is dropped, so a callback may itself call watch() or
    // unwatch(), which take m_.
    for (auto& t : targets) t(n);
    return targets.size();
}

json::Value ScriptedPageServices::watches() const {
    std::lock_guard<std::mutex> g(m_);
    json::Value out = json::Value::array();
    for (const auto& [id, w] : watches_)
        out.push_back(json::Value{{"id", id}, {"path", w.path}, {"recursive", w.recursive}, {"delayMs", w.delay_ms}});
    return out;
}

}  // namespace marnel::testhost
