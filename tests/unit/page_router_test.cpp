// What the platform-call router answers for a set of probes per service: which argument's
// failure wins, the exact failure texts, and the values the host's services are handed. The
// host here records each call it receives and answers from a script, so every outcome is the
// router's own reading of the arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <new>

#include "app/page_router.hpp"
#include "app/page_services.hpp"
#include "test_home.hpp"

using namespace marnel;
using namespace marnel::app;
using json::Value;
using marnel::commands::Channel;
using marnel::commands::PageLink;

namespace {

// What the services and the page were handed, one line per call, in order.
struct Log {
    // Held for the whole of an append or a take, so a line added from another thread can neither
    // be torn nor slip in between reading the text and emptying it.
    std::mutex m;
    // Entries are joined by "; " with none at the end, the same form the probes' expected texts
    // are written in.
    std::string text;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> g(m);
        // The separator goes in front of the second and later lines: "watch ..." followed by
        // "channel ..." reads "watch ...; channel ...", and a lone line stands bare.
        text += (text.empty() ? "" : "; ") + line;
    }
    // Hands over what was logged and leaves the log empty in one step under the lock, so the next
    // probe starts with nothing carried over from the last one.
    std::string take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(text, {});
    }
};

// Prints an absent text as "-" and a present one as it is, so a missing title and an empty one
// look different in the log. A text that is itself "-" would read like an absent one, so probes
// should not use it as a value.
std::string opt(const std::optional<std::string>& t) { return t ? *t : "-"; }

// Writes what the page would receive into the same Log the services write to. That is what lets a
// probe check the order of the two, such as the "watch" line standing before the "channel" line of
// its first notice.
class RecordingChannel : public Channel {
public:
    explicit RecordingChannel(Log& log) : log_(log) {}
    void send(std::string json_text) override { log_.add("channel " + json_text); }

private:
    // Not owned. Each test declares its Log before the services and the page, so it is destroyed
    // after both of them.
    Log& log_;
};

// Channel 1 is open; every other id names none.
class ScriptedPage : public PageLink {
public:
    // The one channel is made up front and shared, so every lookup of id 1 gives the same object
    // and all its messages end in one log.
    explicit ScriptedPage(Log& log) : channel_(std::make_shared<RecordingChannel>(log)) {}
    // Events are dropped without a trace in the log, so no expected text can show one.
    void emit(std::string_view, const std::string&) override {}
    // The null for other ids drives the "expected an open channel" answers: "__CHANNEL__:2" is a
    // well-formed handle that names nothing, while "__CHANNEL__:1x" is turned down earlier as no
    // handle at all.
    std::shared_ptr<Channel> channel(uint64_t id) override { return id == 1 ? channel_ : nullptr; }

private:
    std::shared_ptr<Channel> channel_;
};

// Stands in for the host: a method with arguments to check writes them to the log, then gives a
// fixed result. The callbacks are run before the method returns, so no thread or waiting is
// involved on this side, and the log holds the full record once the call is answered.
class ScriptedServices : public PageServices {
public:
    explicit ScriptedServices(Log& log) : log_(log) {}

    // Logs each option as the router read it, flags as 0 or 1, so the defaults for missing and
    // null arguments show up in the text as well as the given values.
    void open_dialog(const OpenDialogOptions& o,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        // Each filter adds a space, its name and a colon, and each extension ends in a comma. Img
        // with png and jpg followed by All with none gives " Img:png,jpg, All:", so an empty
        // extension list is still visible, and no filters at all leaves "filters=" bare.
        std::string filters;
        for (const auto& f : o.filters) {
            filters += " " + f.name + ":";
            for (const auto& e : f.extensions) filters += e + ",";
        }
        log_.add("open_dialog directory=" + std::to_string(o.directory) + " multiple=" + std::to_string(o.multiple) +
                 " title=" + opt(o.title) + " default=" + opt(o.default_path) + " filters=" + filters);
        // Two paths are handed back whatever was asked for. The probes can then tell that the
        // router answers "/a" alone when multiple is off and the whole list when it is on.
        done(std::vector<std::string>{"/a", "/b"});
    }
    // Shared by both message dialogs, with `what` telling them apart. A dialog.confirm probe
    // expects "ask_dialog" here too: it reaches the same service as dialog.ask and differs in its
    // default labels, Ok and Cancel in place of Yes and No.
    static std::string message(const char* what, const MessageDialogOptions& o) {
        // Indexed by the number of the enum value, so the order must follow the declaration of the
        // kinds, and a kind added there needs its name added here.
        const char* kinds[] = {"info", "warning", "error"};
        return std::string(what) + " message=" + o.message + " title=" + opt(o.title) +
               " kind=" + kinds[static_cast<int>(o.kind)] + " ok=" + opt(o.ok_label) + " cancel=" + opt(o.cancel_label);
    }
    void ask_dialog(const MessageDialogOptions& o, std::function<void(bool)> done) override {
        log_.add(message("ask_dialog", o));
        done(true);
    }
    // The callback carries no value, which the probes expect to see answered as null.
    void message_dialog(const MessageDialogOptions& o, std::function<void()> done) override {
        log_.add(message("message_dialog", o));
        done();
    }
    // Sends one notice before it returns the watch's id. The router therefore has to have the
    // page's channel ready by the time it calls this, and the channel line lands in the log right
    // after the watch line.
    Result<uint64_t> watch(const std::string& path, bool recursive, uint32_t delay_ms,
                           std::function<void(const WatchNotice&)> notify) override {
        // The path is logged as received, which shows the router's tidying: "$H/.claude/x/./y/"
        // arrives as "$H/.claude/x/y". The delay shows the default of 2000 when the call names
        // none.
        log_.add("watch " + path + " recursive=" + std::to_string(recursive) + " delay=" + std::to_string(delay_ms));
        notify(WatchNotice{WatchKind::Create, {"/p"}});
        // The id comes back to the page as the answer, hence "=> 7" at the end of the watch probes
        // that succeed.
        return uint64_t{7};
    }
    // The id is printed in full, so the probe with 18446744073709551615 proves that the largest
    // 64-bit value arrives without rounding or a change of sign.
    void unwatch(uint64_t id) override { log_.add("unwatch " + std::to_string(id)); }
    // Neither permission method logs anything, so their probes have nothing in front of "=>".
    bool notifications_allowed() override { return true; }
    std::string request_notification_permission() override { return "granted"; }
    Status notify(const std::string& title, const std::optional<std::string>& body) override {
        log_.add("notify " + title + " body=" + opt(body));
        return ok_status();
    }
    Status open_target(const std::string& target) override {
        log_.add("open_target " + target);
        return ok_status();
    }
    // Fails on purpose, so that the probe can check that a failure from the host reaches the page
    // with its text unchanged: "restart => error: cannot restart".
    Status restart() override {
        log_.add("restart");
        return err("cannot restart");
    }
    // Returns instead of ending the process, so the test goes on. Nothing is answered for this
    // call, and the expected text says "no answer".
    void exit(int code) override { log_.add("exit " + std::to_string(code)); }
    // A missing theme and a null one both arrive as no theme and log "-"; the values "dark" and
    // "light" arrive as they are.
    Status set_theme(const std::optional<std::string>& theme) override {
        log_.add("set_theme " + opt(theme));
        return ok_status();
    }
    void update_check(std::function<void(Result<std::optional<updater::UpdateOffer>>)> done) override {
        log_.add("update_check");
        // The offer leaves its date unset, and the probe expects "date":null in the answer rather
        // than a missing key.
        updater::UpdateOffer o;
        o.rid = 3;
        o.current_version = "1.0";
        o.release.version = "1.1";
        o.release.notes = "notes";
        // Becomes the object {"v":1}, which the probe expects to find nested under rawJson as JSON
        // and not as a quoted string.
        o.release.raw = Value{{"v", 1}};
        done(std::optional<updater::UpdateOffer>(o));
    }
    // Reports the whole course of an install before it finishes with success, so the probe sees
    // four channel messages and then the answer null.
    void update_install(uint64_t rid, std::function<void(const updater::Progress&)> progress,
                        std::function<void(Status)> done) override {
        log_.add("update_install " + std::to_string(rid));
        using K = updater::Progress::Kind;
        // Started is sent twice, with a known length and without one, to cover both forms of its
        // message: "contentLength":10 and "contentLength":null.
        progress({K::Started, uint64_t{10}, 0});
        progress({K::Started, std::nullopt, 0});
        // The 4 is the size of this chunk and comes out as "chunkLength":4. The message for
        // Finished, sent next, has no data member at all.
        progress({K::Progress, std::nullopt, 4});
        progress({K::Finished, std::nullopt, 0});
        done(ok_status());
    }
    void close_resource(uint64_t rid) override { log_.add("close_resource " + std::to_string(rid)); }

private:
    Log& log_;
};

// One call and its full outcome as a single text. For notification.notify with title "t" the
// services are handed "notify t body=-" and the answer is null, so the expected text is "notify t
// body=- => null". A call turned down before it reaches a service starts straight with "=>".
struct Probe {
    const char* service;
    const char* args;      // JSON text as the page sends it; $H stands for HOME
    const char* expected;  // what the services were handed, "=>", then the answer
    // Left out by most rows. The rows that name "other" expect "not allowed", which shows that a
    // grant depends on the window and not on the service alone.
    const char* window = "main";
};

// The rows run in order against one home folder, so the order matters: w.txt is written before it
// is read back, and skills/s is refused without recursive before it is removed with it. Rows with
// several bad arguments pin which is reported: for pty.write, {"pid":-1,"data":5} names pid.
// Answers are compared as text, so the order of keys and the spacing count. "hi" is read back as
// [104,105], one number per byte.
const Probe kProbes[] = {
    // Names the router does not know, or the list does not grant.
    {"nosuch.op", "{}", "=> error: nosuch.op not allowed"},
    {"fs", "{}", "=> error: Unknown platform service fs"},
    {".open", "{}", "=> error: Unknown platform service .open"},
    {"dialog.", "{}", "=> error: Unknown platform service dialog."},
    {"dialog.open", "{}", "=> error: dialog.open not allowed", "other"},
    {"dialog.save", "{}", "=> error: dialog.save is not available"},
    {"notification.show", "{\"title\":5}", "=> error: notification.show is not available"},
    {"updater.download", "{}", "=> error: updater.download is not available"},
    {"path.basename", "{}", "=> error: path.basename is not available"},
    {"window.title", "{}", "=> error: window.title is not available"},
    {"fs.scope-app-index", "{}", "=> error: fs.scope-app-index is not available"},
    {"fs.exists", "{\"path\":\"$H/.claude/a.txt\"}", "=> error: forbidden path: $H/.claude/a.txt"},
    {"pty.spawn_shell", "{}", "=> error: pty.spawn_shell not allowed"},

    {"dialog.open", "{}", "open_dialog directory=0 multiple=0 title=- default=- filters= => \"/a\""},
    {"dialog.open", "[]", "open_dialog directory=0 multiple=0 title=- default=- filters= => \"/a\""},
    {"dialog.open", "{\"directory\":null,\"title\":null,\"filters\":null}",
     "open_dialog directory=0 multiple=0 title=- default=- filters= => \"/a\""},
    {"dialog.open",
     "{\"directory\":true,\"multiple\":true,\"title\":\"T\",\"defaultPath\":\"/d\","
     "\"filters\":[{\"name\":\"Img\",\"extensions\":[\"png\",\"jpg\"]},{\"name\":\"All\",\"extensions\":[]}]}",
     "open_dialog directory=1 multiple=1 title=T default=/d filters= Img:png,jpg, All: => [\"/a\",\"/b\"]"},
    {"dialog.open", "{\"directory\":\"yes\"}",
     "=> error: invalid args `directory` for dialog.open: expected a boolean"},
    {"dialog.open", "{\"multiple\":1}", "=> error: invalid args `multiple` for dialog.open: expected a boolean"},
    {"dialog.open", "{\"defaultPath\":[]}", "=> error: invalid args `defaultPath` for dialog.open: expected a string"},
    {"dialog.open", "{\"filters\":{}}", "=> error: invalid args `filters` for dialog.open: expected a list"},
    {"dialog.open", "{\"filters\":[{\"extensions\":[\"png\"]}]}",
     "=> error: invalid args `filters` for dialog.open: invalid args `name` for dialog.open: missing"},
    {"dialog.open", "{\"filters\":[5]}",
     "=> error: invalid args `filters` for dialog.open: invalid args `name` for dialog.open: missing"},
    {"dialog.open", "{\"filters\":[{\"name\":\"a\",\"extensions\":[1]}]}",
     "=> error: invalid args `filters` for dialog.open: invalid args `extensions` for dialog.open: expected a list of "
     "strings"},
    {"dialog.open", "{\"filters\":[{\"name\":\"a\",\"extensions\":[\"x\"]},{\"name\":1,\"extensions\":1}]}",
     "=> error: invalid args `filters` for dialog.open: invalid args `name` for dialog.open: expected a string"},
    {"dialog.open", "{\"directory\":1,\"multiple\":\"x\",\"title\":5,\"filters\":5}",
     "=> error: invalid args `directory` for dialog.open: expected a boolean"},
    {"dialog.open", "{\"title\":5,\"filters\":5}", "=> error: invalid args `title` for dialog.open: expected a string"},

    {"dialog.ask", "{\"message\":\"m\"}", "ask_dialog message=m title=- kind=info ok=Yes cancel=No => true"},
    {"dialog.ask",
     "{\"message\":\"m\",\"title\":\"t\",\"kind\":\"warning\",\"okLabel\":\"Go\",\"cancelLabel\":\"Stop\"}",
     "ask_dialog message=m title=t kind=warning ok=Go cancel=Stop => true"},
    {"dialog.ask", "{}", "=> error: invalid args `message` for dialog.ask: missing"},
    {"dialog.ask", "{\"message\":null}", "=> error: invalid args `message` for dialog.ask: missing"},
    {"dialog.ask", "{\"message\":5}", "=> error: invalid args `message` for dialog.ask: expected a string"},
    {"dialog.ask", "{\"message\":\"m\",\"kind\":\"fatal\"}",
     "=> error: invalid args `kind` for dialog.ask: expected \"info\", \"warning\" or \"error\""},
    {"dialog.ask", "{\"message\":\"m\",\"kind\":\"fatal\",\"title\":5}",
     "=> error: invalid args `title` for dialog.ask: expected a string"},
    {"dialog.ask", "{\"message\":\"m\",\"kind\":\"fatal\",\"okLabel\":5}",
     "=> error: invalid args `kind` for dialog.ask: expected \"info\", \"warning\" or \"error\""},
    {"dialog.ask", "{\"message\":\"m\",\"kind\":5,\"okLabel\":5}",
     "=> error: invalid args `kind` for dialog.ask: expected a string"},
    {"dialog.ask", "{\"kind\":\"fatal\",\"title\":5}", "=> error: invalid args `message` for dialog.ask: missing"},
    {"dialog.ask", "{\"message\":\"m\",\"okLabel\":\"o\",\"cancelLabel\":[]}",
     "=> error: invalid args `cancelLabel` for dialog.ask: expected a string"},
    {"dialog.confirm", "{\"message\":\"m\",\"kind\":\"error\"}",
     "ask_dialog message=m title=- kind=error ok=Ok cancel=Cancel => true"},
    {"dialog.confirm", "{\"message\":\"m\",\"kind\":null,\"cancelLabel\":\"c\"}",
     "ask_dialog message=m title=- kind=info ok=Ok cancel=c => true"},
    {"dialog.confirm", "{\"message\":\"m\",\"okLabel\":3}",
     "=> error: invalid args `okLabel` for dialog.confirm: expected a string"},
    {"dialog.message", "{\"message\":\"m\"}", "message_dialog message=m title=- kind=info ok=- cancel=- => null"},
    {"dialog.message", "{\"message\":\"m\",\"okLabel\":\"Fine\",\"kind\":\"warning\"}",
     "message_dialog message=m title=- kind=warning ok=Fine cancel=- => null"},
    {"dialog.message", "{\"title\":3}", "=> error: invalid args `message` for dialog.message: missing"},

    // The path is checked before anything else is read.
    {"fs.watch", "{\"path\":\"$H/.claude/projects\",\"onEvent\":\"__CHANNEL__:1\"}",
     "watch $H/.claude/projects recursive=0 delay=2000; channel {\"kind\":\"create\",\"paths\":[\"/p\"]} => 7"},
    {"fs.watch",
     "{\"path\":\"$H/.claude/x/./y/\",\"recursive\":true,\"delayMs\":3600000,\"onEvent\":\"__CHANNEL__:1\"}",
     "watch $H/.claude/x/y recursive=1 delay=3600000; channel {\"kind\":\"create\",\"paths\":[\"/p\"]} => 7"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"delayMs\":0,\"recursive\":null,\"onEvent\":\"__CHANNEL__:1\"}",
     "watch $H/.claude/x recursive=0 delay=0; channel {\"kind\":\"create\",\"paths\":[\"/p\"]} => 7"},
    {"fs.watch", "{}", "=> error: forbidden path: "},
    {"fs.watch", "{\"path\":5,\"recursive\":1}", "=> error: forbidden path: "},
    {"fs.watch", "{\"path\":\"/etc\",\"onEvent\":\"__CHANNEL__:1\"}", "=> error: forbidden path: /etc"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\"}",
     "=> error: invalid args `onEvent` for fs.watch: expected a channel handle"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"onEvent\":null}",
     "=> error: invalid args `onEvent` for fs.watch: expected a channel handle"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"onEvent\":1}",
     "=> error: invalid args `onEvent` for fs.watch: expected a channel handle"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"onEvent\":\"__CHANNEL__:\"}",
     "=> error: invalid args `onEvent` for fs.watch: expected a channel handle"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"onEvent\":\"__CHANNEL__:1x\"}",
     "=> error: invalid args `onEvent` for fs.watch: expected a channel handle"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"onEvent\":\"__CHANNEL__:2\"}",
     "=> error: invalid args `onEvent` for fs.watch: expected an open channel"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"delayMs\":3600001,\"onEvent\":\"__CHANNEL__:1\"}",
     "=> error: invalid args `delayMs` for fs.watch: expected a number from 0 to 3600000"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"delayMs\":-1,\"onEvent\":\"__CHANNEL__:1\"}",
     "=> error: invalid args `delayMs` for fs.watch: expected a number from 0 to 3600000"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"delayMs\":1.5,\"onEvent\":\"__CHANNEL__:1\"}",
     "=> error: invalid args `delayMs` for fs.watch: expected a number from 0 to 3600000"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"delayMs\":-1,\"onEvent\":5}",
     "=> error: invalid args `delayMs` for fs.watch: expected a number from 0 to 3600000"},
    {"fs.watch", "{\"path\":\"$H/.claude/x\",\"recursive\":\"no\",\"delayMs\":-1}",
     "=> error: invalid args `recursive` for fs.watch: expected a boolean"},
    // Stopping a watch has no path to check, and is granted wherever watching is.
    {"fs.unwatch", "{\"id\":3}", "unwatch 3 => null"},
    {"fs.unwatch", "{\"id\":18446744073709551615,\"path\":\"/etc\"}", "unwatch 18446744073709551615 => null"},
    {"fs.unwatch", "{}", "=> error: invalid args `id` for fs.unwatch: missing"},
    {"fs.unwatch", "{\"id\":null}", "=> error: invalid args `id` for fs.unwatch: missing"},
    {"fs.unwatch", "{\"id\":-3}",
     "=> error: invalid args `id` for fs.unwatch: expected a number from 0 to 18446744073709551615"},
    {"fs.unwatch", "{\"id\":3}", "=> error: fs.unwatch not allowed", "other"},

    {"fs.read", "{\"path\":\"$H/.claude/a.txt\"}", "=> [104,105]"},
    {"fs.read", "{\"path\":\"$H/.claude/none\"}", "=> error: No such file or directory (os error 2)"},
    {"fs.read", "{}", "=> error: forbidden path: "},
    {"fs.read", "{\"path\":\"/etc/passwd\"}", "=> error: forbidden path: /etc/passwd"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\"}", "=> error: invalid args `data` for fs.write: missing"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":null}",
     "=> error: invalid args `data` for fs.write: missing"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":[1,256]}",
     "=> error: invalid args `data` for fs.write: expected a text or a list of bytes"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":[1,-1]}",
     "=> error: invalid args `data` for fs.write: expected a text or a list of bytes"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":[\"a\"]}",
     "=> error: invalid args `data` for fs.write: expected a text or a list of bytes"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":{}}",
     "=> error: invalid args `data` for fs.write: expected a text or a list of bytes"},
    {"fs.write", "{\"path\":\"/tmp/w.txt\",\"data\":5}", "=> error: forbidden path: /tmp/w.txt"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":[0,255,104]}", "=> null"},
    {"fs.read", "{\"path\":\"$H/.claude/w.txt\"}", "=> [0,255,104]"},
    {"fs.write", "{\"path\":\"$H/.claude/w.txt\",\"data\":\"hi\"}", "=> null"},
    {"fs.read", "{\"path\":\"$H/.claude/w.txt\",\"data\":5}", "=> [104,105]"},
    {"fs.remove", "{\"path\":\"$H/.claude/skills/s\",\"recursive\":\"yes\"}",
     "=> error: invalid args `recursive` for fs.remove: expected a boolean"},
    {"fs.remove", "{\"path\":\"$H/.claude/skills/s\"}", "=> error: Directory not empty (os error 39)"},
    {"fs.remove", "{\"path\":\"$H/.claude/skills/s\",\"recursive\":null}",
     "=> error: Directory not empty (os error 39)"},
    {"fs.remove", "{\"path\":\"$H/.claude/skills/s\",\"recursive\":true}", "=> null"},
    {"fs.remove", "{\"path\":\"$H/.claude/a.txt\",\"recursive\":1}", "=> error: forbidden path: $H/.claude/a.txt"},

    // A terminal's process id is read before anything else of the call.
    {"pty.spawn", "{}", "=> error: invalid args `file` for pty.spawn: missing"},
    {"pty.spawn", "{\"file\":\"\"}", "=> error: invalid args `file` for pty.spawn: expected a program"},
    {"pty.spawn", "{\"file\":5}", "=> error: invalid args `file` for pty.spawn: expected a string"},
    {"pty.spawn", "{\"file\":\"sh\\u0000x\"}", "=> error: invalid args `file` for pty.spawn: holds a NUL character"},
    {"pty.spawn", "{\"file\":\"\",\"args\":5,\"cols\":-1}",
     "=> error: invalid args `file` for pty.spawn: expected a program"},
    {"pty.spawn", "{\"file\":\"sh\",\"args\":\"x\"}",
     "=> error: invalid args `args` for pty.spawn: expected a list of strings"},
    {"pty.spawn", "{\"file\":\"sh\",\"args\":[\"a\",1]}",
     "=> error: invalid args `args` for pty.spawn: expected a list of strings"},
    {"pty.spawn", "{\"file\":\"sh\",\"args\":[\"a\",\"b\\u0000\"],\"cols\":-1}",
     "=> error: invalid args `args` for pty.spawn: holds a NUL character"},
    {"pty.spawn", "{\"file\":\"sh\",\"cols\":65536}",
     "=> error: invalid args `cols` for pty.spawn: expected a number from 0 to 65535"},
    {"pty.spawn", "{\"file\":\"sh\",\"rows\":-1,\"cwd\":5}",
     "=> error: invalid args `rows` for pty.spawn: expected a number from 0 to 65535"},
    {"pty.spawn", "{\"file\":\"sh\",\"cwd\":5}", "=> error: invalid args `cwd` for pty.spawn: expected a string"},
    {"pty.spawn", "{\"file\":\"sh\",\"cwd\":\"/\\u0000\",\"env\":5}",
     "=> error: invalid args `cwd` for pty.spawn: holds a NUL character"},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":[]}",
     "=> error: invalid args `env` for pty.spawn: expected an object of texts"},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":{\"A\":1}}",
     "=> error: invalid args `env` for pty.spawn: expected an object of texts"},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":{\"A=B\":\"x\"}}",
     "=> error: invalid args `env` for pty.spawn: invalid variable \"A=B\""},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":{\"\":\"x\"}}",
     "=> error: invalid args `env` for pty.spawn: invalid variable \"\""},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":{\"A\":\"x\\u0000\"}}",
     "=> error: invalid args `env` for pty.spawn: invalid variable \"A\""},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":{\"B\":1,\"A=\":\"x\"}}",
     "=> error: invalid args `env` for pty.spawn: invalid variable \"A=\""},
    {"pty.spawn", "{\"file\":\"sh\",\"env\":{\"A\":\"x\",\"B\":null}}",
     "=> error: invalid args `env` for pty.spawn: expected an object of texts"},
    // The size is looked at once every argument has been read.
    {"pty.spawn", "{\"file\":\"sh\",\"cols\":0,\"env\":{\"A\":1}}",
     "=> error: invalid args `env` for pty.spawn: expected an object of texts"},
    {"pty.spawn", "{\"file\":\"sh\",\"args\":[\"a\"],\"cols\":0,\"cwd\":null,\"env\":null}",
     "=> error: invalid args for pty.spawn: the size must not be 0"},
    {"pty.spawn", "{\"file\":\"sh\",\"rows\":0,\"env\":{\"A\":\"x\"}}",
     "=> error: invalid args for pty.spawn: the size must not be 0"},
    {"pty.spawn", "{\"file\":\"sh\"}", "=> error: pty.spawn not allowed", "other"},
    {"pty.write", "{}", "=> error: invalid args `pid` for pty.write: missing"},
    {"pty.write", "{\"data\":\"x\"}", "=> error: invalid args `pid` for pty.write: missing"},
    {"pty.write", "{\"pid\":-1,\"data\":5}",
     "=> error: invalid args `pid` for pty.write: expected a number from 0 to 2147483647"},
    {"pty.write", "{\"pid\":2147483648,\"data\":\"x\"}",
     "=> error: invalid args `pid` for pty.write: expected a number from 0 to 2147483647"},
    {"pty.write", "{\"pid\":1}", "=> error: invalid args `data` for pty.write: missing"},
    {"pty.write", "{\"pid\":1,\"data\":[300]}",
     "=> error: invalid args `data` for pty.write: expected a text or a list of bytes"},
    {"pty.write", "{\"pid\":1,\"data\":\"x\"}", "=> error: PTY not found"},
    {"pty.resize", "{\"pid\":1}", "=> error: invalid args `cols` for pty.resize: missing"},
    {"pty.resize", "{\"pid\":1,\"cols\":5}", "=> error: invalid args `rows` for pty.resize: missing"},
    {"pty.resize", "{\"pid\":1,\"cols\":65536,\"rows\":-1}",
     "=> error: invalid args `cols` for pty.resize: expected a number from 0 to 65535"},
    {"pty.resize", "{\"pid\":1,\"cols\":1,\"rows\":65536}",
     "=> error: invalid args `rows` for pty.resize: expected a number from 0 to 65535"},
    {"pty.resize", "{\"cols\":-1,\"rows\":1}", "=> error: invalid args `pid` for pty.resize: missing"},
    {"pty.resize", "{\"pid\":1,\"cols\":1,\"rows\":1}", "=> error: PTY not found"},
    {"pty.resize", "{\"pid\":1,\"cols\":0,\"rows\":0}", "=> error: PTY not found"},
    {"pty.read", "{}", "=> error: invalid args `pid` for pty.read: missing"},
    {"pty.read", "{\"pid\":\"1\"}",
     "=> error: invalid args `pid` for pty.read: expected a number from 0 to 2147483647"},
    {"pty.read", "{\"pid\":1}", "=> error: PTY not found"},
    {"pty.kill", "{\"pid\":null}", "=> error: invalid args `pid` for pty.kill: missing"},
    {"pty.kill", "{\"pid\":1.0}", "=> error: invalid args `pid` for pty.kill: expected a number from 0 to 2147483647"},
    {"pty.kill", "{\"pid\":1}", "=> error: PTY not found"},
    {"pty.exitstatus", "[]", "=> error: invalid args `pid` for pty.exitstatus: missing"},
    {"pty.exitstatus", "{\"pid\":0}", "=> error: PTY not found"},

    {"notification.is_permission_granted", "{\"x\":1}", "=> true"},
    {"notification.request_permission", "{}", "=> \"granted\""},
    {"notification.notify", "{\"title\":\"t\"}", "notify t body=- => null"},
    {"notification.notify", "{\"title\":\"t\",\"body\":\"b\"}", "notify t body=b => null"},
    {"notification.notify", "{}", "=> error: invalid args `title` for notification.notify: missing"},
    {"notification.notify", "{\"title\":\"t\",\"body\":5}",
     "=> error: invalid args `body` for notification.notify: expected a string"},
    {"notification.notify", "{\"title\":5,\"body\":5}",
     "=> error: invalid args `title` for notification.notify: expected a string"},

    {"path.resolve_directory", "{\"directory\":\"home\"}", "=> \"$H\""},
    {"path.resolve_directory", "{\"directory\":\"desktop\"}", "=> error: Unknown directory: desktop"},
    {"path.resolve_directory", "{}", "=> error: invalid args `directory` for path.resolve_directory: missing"},
    {"path.resolve_directory", "{\"directory\":3}",
     "=> error: invalid args `directory` for path.resolve_directory: expected a string"},
    {"path.join", "{\"paths\":[\"/a\",\"b/\",\"../c/\"]}", "=> \"/a/c\""},
    {"path.join", "{\"paths\":[\"a\",\"/b\"]}", "=> \"/b\""},
    {"path.join", "{\"paths\":[]}", "=> \".\""},
    {"path.join", "{}", "=> error: invalid args `paths` for path.join: missing"},
    {"path.join", "{\"paths\":\"a\"}", "=> error: invalid args `paths` for path.join: expected a list of strings"},
    {"path.join", "{\"paths\":[\"a\",1]}", "=> error: invalid args `paths` for path.join: expected a list of strings"},
    {"path.normalize", "{\"path\":\"/a/./b/../c/\"}", "=> \"/a/c\""},
    {"path.normalize", "{\"path\":\"\"}", "=> \".\""},
    {"path.normalize", "{\"path\":\"///\"}", "=> \"/\""},
    {"path.normalize", "{}", "=> error: invalid args `path` for path.normalize: missing"},
    {"path.normalize", "{\"path\":false}", "=> error: invalid args `path` for path.normalize: expected a string"},

    {"process.restart", "{\"code\":\"x\"}", "restart => error: cannot restart"},
    {"process.exit", "{}", "exit 0 => no answer"},
    {"process.exit", "{\"code\":255}", "exit 255 => no answer"},
    {"process.exit", "{\"code\":256}",
     "=> error: invalid args `code` for process.exit: expected a number from 0 to 255"},
    {"process.exit", "{\"code\":\"1\"}",
     "=> error: invalid args `code` for process.exit: expected a number from 0 to 255"},

    {"shell.open", "{\"path\":\"https://example.com\"}", "open_target https://example.com => null"},
    {"shell.open", "{\"path\":\"file:///etc/passwd\"}", "=> error: Not allowed to open file:///etc/passwd"},
    {"shell.open", "{\"path\":\"\"}", "=> error: Not allowed to open "},
    {"shell.open", "{}", "=> error: invalid args `path` for shell.open: missing"},
    {"shell.open", "{\"path\":[]}", "=> error: invalid args `path` for shell.open: expected a string"},
    {"shell.open", "{\"path\":\"https://example.com\\u0000x\"}",
     "=> error: invalid args `path` for shell.open: holds a NUL character"},

    {"updater.check", "{\"rid\":\"x\"}",
     "update_check => {\"body\":\"notes\",\"currentVersion\":\"1.0\",\"date\":null,\"rawJson\":{\"v\":1},\"rid\":3,"
     "\"version\":\"1.1\"}"},
    {"updater.download_and_install", "{\"rid\":3,\"onEvent\":\"__CHANNEL__:1\"}",
     "update_install 3; channel {\"data\":{\"contentLength\":10},\"event\":\"Started\"}; channel "
     "{\"data\":{\"contentLength\":null},\"event\":\"Started\"}; channel {\"data\":{\"chunkLength\":4},\"event\":\"Progress\"}; "
     "channel {\"event\":\"Finished\"} => null"},
    {"updater.download_and_install", "{}", "=> error: invalid args `rid` for updater.download_and_install: missing"},
    {"updater.download_and_install", "{\"rid\":-1,\"onEvent\":5}",
     "=> error: invalid args `rid` for updater.download_and_install: expected a number from 0 to 18446744073709551615"},
    {"updater.download_and_install", "{\"rid\":3}",
     "=> error: invalid args `onEvent` for updater.download_and_install: expected a channel handle"},
    {"updater.download_and_install", "{\"rid\":3,\"onEvent\":\"__CHANNEL__:9\"}",
     "=> error: invalid args `onEvent` for updater.download_and_install: expected an open channel"},
    {"resources.close", "{\"rid\":3}", "close_resource 3 => null"},
    {"resources.close", "{}", "=> error: invalid args `rid` for resources.close: missing"},
    {"resources.close", "{\"rid\":true}",
     "=> error: invalid args `rid` for resources.close: expected a number from 0 to 18446744073709551615"},

    {"window.set_theme", "{}", "set_theme - => null"},
    {"window.set_theme", "{\"theme\":null}", "set_theme - => null"},
    {"window.set_theme", "{\"theme\":\"dark\"}", "set_theme dark => null"},
    {"window.set_theme", "{\"theme\":\"light\"}", "set_theme light => null"},
    {"window.set_theme", "{\"theme\":\"blue\"}",
     "=> error: invalid args `theme` for window.set_theme: expected \"dark\", \"light\" or null"},
    {"window.set_theme", "{\"theme\":1}", "=> error: invalid args `theme` for window.set_theme: expected a string"},
};

// Puts the real home folder in place of each "$H", in the arguments and in the expected text
// alike, so both sides name the same path. The search starts again from the front after each
// replacement, so `home` must not contain "$H" itself. It goes into JSON text unescaped, so it
// must not hold a quote or a backslash either.
std::string with_home(std::string s, const std::string& home) {
    // The 2 is the length of "$H". With a home of /tmp/h, "$H/.claude/x" becomes
    // "/tmp/h/.claude/x", and the next search finds nothing and ends the loop.
    for (size_t at; (at = s.find("$H")) != std::string::npos;) s.replace(at, 2, home);
    return s;
}

// Sends each row through the router on its own, waits for the answer, joins it to what the log
// collected and compares the result with the row. One set of services, one page and one home serve
// all rows; the log is emptied after each.
TEST(PageRouter, AnswersEveryProbeAsItAlwaysHas) {
    // Has to exist before the first call, since the file probes work inside it and
    // path.resolve_directory is expected to answer with its path for "home".
    testkit::TempHome home;
    const std::string h = home.path().string();
    // Read back by the fs.read probe. It also has to survive the fs.remove probe on it, which is
    // refused as a forbidden path before its bad recursive value is looked at.
    home.write(".claude/a.txt", "hi");
    // One file inside is enough to make skills/s a folder that is not empty, so removing it
    // without recursive fails and with recursive succeeds.
    home.write(".claude/skills/s/SKILL.md", "x");
    Log log;
    ScriptedServices svc(log);
    ScriptedPage page(log);
    for (const Probe& p : kProbes) {
        // A promise can be moved but not copied. Holding it through a shared pointer lets the
        // callback be copied, and keeps the promise alive for a worker that answers late.
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        auto got = answer->get_future();
        PlatformCall c;
        c.window = p.window;
        c.service = p.service;
        // The home is filled in before the text is parsed, so the router sees plain paths and
        // never the "$H" mark.
        c.args = Value::parse(with_home(p.args, h));
        // A promise takes one value. A second answer to the same call would throw
        // std::future_error out of this callback instead of going unnoticed.
        c.answer = [answer](Result<std::string> r) { answer->set_value(std::move(r)); };
        route_platform_call(svc, page, std::move(c));
        // Becomes the JSON text of a successful answer, "error: " and the message of a failed one,
        // or "no answer". The process.exit rows are looked at without waiting, so the ones that
        // succeed do not cost 60 seconds each, while a refused code such as 256 has already been
        // answered and is read like any other.
        std::string outcome;
        // The scripted services answer before they return, and process.exit never does; the
        // files and terminals answer from their workers (the wait is a last guard only).
        if (std::string_view(p.service) == "process.exit" &&
            got.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            outcome = "no answer";
        else if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) outcome = "no answer";
        else if (auto r = got.get(); r) outcome = *r;
        else outcome = "error: " + r.error();
        // Taken after the wait, so that whatever was logged before the answer was given belongs to
        // this row.
        std::string handed = log.take();
        // The space after the logged part is added just when there is one, which keeps "=> true"
        // free of a leading blank. EXPECT rather than ASSERT lets the rows after a mismatch still
        // run, and the message names the service, arguments and window.
        EXPECT_EQ((handed.empty() ? "" : handed + " ") + "=> " + outcome, with_home(p.expected, h))
            << p.service << " " << p.args << " (" << p.window << ")";
    }
}

// An answer that cannot be handed on (memory runs out while its message is made) is followed
// by that failure, so the call is still answered: one the router gives at once, and one a
// worker gives later.
TEST(PageRouter, AnAnswerThatCannotBeHandedOnIsAnsweredWithItsFailure) {
    testkit::TempHome home;
    // The file has to exist for fs.read to succeed: the test needs a value whose delivery can
    // fail, not an error from the start.
    home.write(".claude/a.txt", "hi");
    Log log;
    ScriptedServices svc(log);
    ScriptedPage page(log);
    const std::pair<const char*, const char*> calls[] = {
        {"notification.is_permission_granted", "{}"},
        {"fs.read", "{\"path\":\"$H/.claude/a.txt\"}"},
    };
    for (auto [service, args] : calls) {
        // What one call's callback saw. It is made anew for each call, so the counts of the first
        // cannot hide a fault in the second, and it is locked because a worker may run the
        // callback while the test thread reads.
        struct Seen {
            std::mutex m;
            // Counts the successful answers, including the one whose delivery then fails.
            int values = 0;
            std::vector<std::string> errors;
            // Set once the failure has been recorded. It wakes the test, and a second failure
            // would throw here, as a promise can be set once.
            std::promise<void> failed;
        };
        // Shared with the callback, so a worker that answers after the wait has given up, when the
        // test has already returned, still finds it alive.
        auto seen = std::make_shared<Seen>();
        PlatformCall c;
        c.service = service;
        c.args = Value::parse(with_home(args, home.path().string()));
        c.answer = [seen](Result<std::string> r) {
            // Throwing below unwinds this guard and frees the mutex. That matters because the
            // failure that follows comes through the same callback and has to take the lock again.
            std::lock_guard<std::mutex> g(seen->m);
            if (r) {
                // Counted before the throw, as nothing after it would run.
                ++seen->values;
                // Plays the part of memory running out while the answer is passed on. The router
                // is expected to catch it and call back once more with "Out of memory".
                throw std::bad_alloc();
            }
            // Stored before the promise is set, so the test finds the error in the list once it
            // wakes.
            seen->errors.push_back(r.error());
            seen->failed.set_value();
        };
        // The permission call is answered inside this very call, so the bad_alloc passes through
        // the router's own frames and must not come out to its caller.
        EXPECT_NO_THROW(route_platform_call(svc, page, std::move(c))) << service;
        // The worker's answer comes when it comes; the wait is a last guard only.
        ASSERT_EQ(seen->failed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << service;
        // The callback sets the promise while it still holds the mutex. Taking the lock here waits
        // until it has let go, before the fields are read and the state is released.
        std::lock_guard<std::mutex> g(seen->m);
        // Exactly one: the value must have been offered, and must not be offered again after it
        // failed.
        EXPECT_EQ(seen->values, 1) << service;
        // Comparing the whole list checks the text and also that the failure was reported once,
        // not twice.
        EXPECT_EQ(seen->errors, std::vector<std::string>{"Out of memory"}) << service;
    }
    log.take();
}

// What a terminal is started with reaches the child: its arguments, folder, variables and size.
TEST(PageRouter, StartsATerminalWithWhatTheCallNames) {
    testkit::TempHome home;
    Log log;
    ScriptedServices svc(log);
    ScriptedPage page(log);
    // Makes one call and waits for its answer as JSON. A failure or a missing answer becomes an
    // object with an "error" member, so the checks on the type of the result below fail and print
    // the reason.
    auto call = [&](const std::string& service, const Value& args) {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        auto got = answer->get_future();
        PlatformCall c;
        c.service = service;
        c.args = args;
        c.answer = [answer](Result<std::string> r) { answer->set_value(std::move(r)); };
        route_platform_call(svc, page, std::move(c));
        if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Value{{"error", "no answer"}};
        auto r = got.get();
        // A successful answer is JSON text, so the answer null turns into a null value; the read
        // loop below relies on that to see the end.
        return r ? Value::parse(*r) : Value{{"error", r.error()}};
    };
    // With sh -c, the argument after the script becomes $0, so "zero" shows that the arguments
    // after the first two arrive as well. The script prints V, the folder and $0, each followed by
    // a bar, and then the size of the terminal. The space in "x y" shows that a variable's value
    // is passed whole.
    Value args =
        Value::parse(R"({"file":"sh","args":["-c","printf '%s|%s|%s|' \"$V\" \"$(pwd)\" \"$0\"; stty size","zero"],
                                 "cols":100,"rows":30,"env":{"V":"x y"}})");
    // Set apart from the text above because the path is known just at run time; assigning it to
    // the value also leaves any escaping to the JSON library.
    args["cwd"] = home.path().string();
    Value pid = call("pty.spawn", args);
    // ASSERT, because without a process id none of the calls below has a terminal to talk to.
    ASSERT_TRUE(pid.is_number_integer()) << pid;
    // Collects all chunks before anything is compared, since the output may be split between reads
    // at any byte.
    std::string out;
    for (;;) {
        Value chunk = call("pty.read", Value{{"pid", pid}});
        // Null marks the end of the output and is the one normal way out of the loop.
        if (chunk.is_null()) break;
        // An error comes back as an object and not as an array, so it ends the test here instead
        // of being asked for again without end.
        ASSERT_TRUE(chunk.is_array()) << chunk;
        // Each element is one byte as a number, so 120 becomes "x".
        for (const auto& b : chunk) out.push_back(static_cast<char>(b.get<int>()));
    }
    // Looks for the text inside the output rather than comparing the whole, as the terminal adds
    // line endings of its own. stty prints rows before columns, so 100 columns and 30 rows read
    // "30 100".
    EXPECT_NE(out.find("x y|" + home.path().string() + "|zero|30 100"), std::string::npos) << out;
    // Asked for once the output has ended. The status of the script is that of its last command,
    // so 0 also says that stty found a terminal to measure.
    EXPECT_EQ(call("pty.exitstatus", Value{{"pid", pid}}), Value(0));
    // The child has ended by now and its status has been read, yet the kill is expected to answer
    // null and not "PTY not found": the router still knows the id at this point.
    EXPECT_EQ(call("pty.kill", Value{{"pid", pid}}), Value());
}

}  // namespace
