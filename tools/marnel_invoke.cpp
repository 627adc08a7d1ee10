// marnel-invoke: runs app commands through the real dispatcher with no window.
//
//   marnel-invoke [flags] NAME ['JSON']    one call: the answer on stdout (exit 0) or the error
//                                          text on stderr (exit 1); channel items and events
//                                          before it, one JSON line each
//   marnel-invoke [flags] --script         JSON lines on stdin:
//       {"cmd":NAME,"args":{...}}           call and wait for its answer ("wait":false: don't)
//       {"cmd":NAME,"bytes":true}           the call carries a raw byte payload
//       {"sleep_ms":N}
//       {"wait_event":NAME,"ms":N}          wait until that event came ("contains":TEXT: until
//                                           its payloads, bytes decoded, hold TEXT)
//     and prints, one line each as they come: {"seq":n,"cmd":..,"ok":..} / {"seq":n,..,"error":..},
//     {"channel":id,"item":..}, {"event":..,"payload":..}, {"wait_event":..,"timeout":true}.
//
// Flags (test seams only): --wsl-share-root DIR, --catalogue-base URL (the skills catalogue)
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/skills_catalogue.hpp"
#include "platform/wsl.hpp"

using namespace marnel;
using json::Value;

namespace {

std::mutex g_out_mutex;
std::condition_variable g_cv;
std::map<std::string, std::string> g_event_text;  // event name -> payload bytes / text so far

void print_line(const Value& v) {
    std::string s = json::compact(v) + "\n";
    std::lock_guard<std::mutex> g(g_out_mutex);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

class InvokePage : public app::PageLink {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        Value payload = Value::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) payload = payload_json;
        print_line(Value{{"event", std::string(event)}, {"payload", payload}});
        std::string add;
        if (payload.is_array()) {
            for (const auto& b : payload)
                if (b.is_number_unsigned() || b.is_number_integer()) add.push_back(static_cast<char>(b.get<int>()));
        } else {
            add = payload_json;
        }
        std::lock_guard<std::mutex> g(g_out_mutex);
        g_event_text[std::string(event)] += add;
        g_cv.notify_all();
    }
    std::shared_ptr<app::Channel> channel(uint64_t id) override {
        struct Ch : app::Channel {
            uint64_t id;
            explicit Ch(uint64_t i) : id(i) {}
            void send(const std::string& item) override {
                Value v = Value::parse(item, nullptr, false);
                print_line(Value{{"channel", id}, {"item", v.is_discarded() ? Value(item) : v}});
            }
        };
        return std::make_shared<Ch>(id);
    }
};

struct Answer {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string text;
};

class InvokeReply : public app::Reply {
public:
    explicit InvokeReply(std::shared_ptr<Answer> a) : a_(std::move(a)) {}

protected:
    void on_resolve(std::string json_text) override { finish(true, std::move(json_text)); }
    void on_reject(std::string text) override { finish(false, std::move(text)); }

private:
    void finish(bool ok, std::string text) {
        std::lock_guard<std::mutex> g(a_->m);
        a_->ok = ok;
        a_->text = std::move(text);
        a_->done = true;
        a_->cv.notify_all();
    }
    std::shared_ptr<Answer> a_;
};

std::shared_ptr<Answer> call(const std::shared_ptr<app::App>& app, const std::string& name,
                             std::optional<Value> args) {
    auto ans = std::make_shared<Answer>();
    app::Call c;
    c.name = name;
    c.args = std::move(args);
    c.reply = std::make_shared<InvokeReply>(ans);
    c.app = app;
    if (!app::invoke_dispatch(std::move(c))) {
        ans->done = true;
        ans->ok = false;
        ans->text = "Command " + name + " not found";
    }
    return ans;
}

void wait_answer(Answer& a) {
    std::unique_lock<std::mutex> lk(a.m);
    a.cv.wait(lk, [&] { return a.done; });
}

int usage() {
    std::fprintf(stderr, "usage: marnel-invoke [--wsl-share-root DIR] [--catalogue-base URL] NAME ['JSON'] | --script\n");
    return 2;
}

int run_script(const std::shared_ptr<app::App>& app) {
    int seq = 0;
    bool any_timeout = false;
    std::string line;
    std::vector<std::thread> waiters;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Value cmd = Value::parse(line, nullptr, false);
        if (cmd.is_discarded() || !cmd.is_object()) {
            std::fprintf(stderr, "marnel-invoke: not a JSON object: %s\n", line.c_str());
            return 2;
        }
        if (cmd.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(cmd["sleep_ms"].get<int>()));
        } else if (cmd.contains("wait_event")) {
            std::string name = cmd["wait_event"].get<std::string>();
            std::string contains = cmd.value("contains", std::string());
            int ms = cmd.value("ms", 5000);
            std::unique_lock<std::mutex> lk(g_out_mutex);
            bool got = g_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
                auto it = g_event_text.find(name);
                return it != g_event_text.end() && it->second.find(contains) != std::string::npos;
            });
            lk.unlock();
            if (!got) {
                any_timeout = true;
                print_line(Value{{"wait_event", name}, {"timeout", true}});
            }
        } else if (cmd.contains("cmd")) {
            int my_seq = ++seq;
            std::string name = cmd["cmd"].get<std::string>();
            std::optional<Value> args = cmd.value("bytes", false) ? std::nullopt
                                                                   : std::optional<Value>(cmd.value("args", Value::object()));
            auto ans = call(app, name, std::move(args));
            auto report = [my_seq, name](const std::shared_ptr<Answer>& a) {
                wait_answer(*a);
                Value out{{"seq", my_seq}, {"cmd", name}};
                if (a->ok) out["ok"] = Value::parse(a->text, nullptr, false);
                else out["error"] = a->text;
                print_line(out);
            };
            if (cmd.value("wait", true)) {
                report(ans);
            } else {
                waiters.emplace_back(report, ans);
            }
        } else {
            std::fprintf(stderr, "marnel-invoke: unknown script line: %s\n", line.c_str());
            return 2;
        }
    }
    for (auto& t : waiters) t.join();
    return any_timeout ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pos;
    bool script = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--script") script = true;
        else if (a == "--wsl-share-root" && i + 1 < argc) platform::seams().wsl_share_root = argv[++i];
        else if (a == "--catalogue-base" && i + 1 < argc) skills::set_catalogue_base_for_tests(argv[++i]);
        else if (a.rfind("--", 0) == 0) return usage();
        else pos.push_back(a);
    }
    auto app = app::make_app(std::make_shared<InvokePage>(), nullptr);
    if (script) {
        if (!pos.empty()) return usage();
        int rc = run_script(app);
        std::fflush(stdout);
        std::_Exit(rc);  // terminals and tasks may still run; the process ends here as the app would
    }
    if (pos.empty() || pos.size() > 2) return usage();
    Value args = Value::object();
    if (pos.size() == 2) {
        args = Value::parse(pos[1], nullptr, false);
        if (args.is_discarded()) {
            std::fprintf(stderr, "marnel-invoke: the arguments are not JSON\n");
            return 2;
        }
    }
    auto ans = call(app, pos[0], std::move(args));
    wait_answer(*ans);
    std::lock_guard<std::mutex> g(g_out_mutex);
    if (ans->ok) {
        std::fwrite(ans->text.data(), 1, ans->text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::_Exit(0);
    }
    std::fwrite(ans->text.data(), 1, ans->text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(1);
}
