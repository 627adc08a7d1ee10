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
//     A call is taken by the page bridge's rules (its refusals are the call's error line); a line
//     that is no JSON object, or whose keys have the wrong types, gets {..,"error":..} and the
//     script goes on, ending with exit code 2.
//
// Flags (test seams only): --wsl-share-root DIR; --resource-dir DIR (the folder the remote
// server looks in for its interface folder "dist-remote", instead of the program's own);
// --mcp-registry URL (the MCP registry's base address); --catalogue-base URL (the skills
// catalogue's); --git-read-limits MS,BYTES,BYTES (the time, output and memory each git child of
// a read call may take; 0 for no output or memory limit); --stop-after CHANGE:N (the process
// kills itself with SIGKILL at the N-th step point of the change CHANGE, whose points are named
// "CHANGE: ...": "worktree", "worktree-delete", "worktree-recovery", "private-git-folder");
// --no-confinement (the children start unconfined, as on a kernel without Landlock).
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>

#include "app/bridge.hpp"
#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "commands/git/read.hpp"
#include "commands/mcp/registry.hpp"
#include "commands/skills/catalogue.hpp"
#include "platform/confine.hpp"
#include "platform/wsl.hpp"
#include "pty/pty_manager.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_server.hpp"
#include "support/memory_reserve.hpp"
#include "support/step_points.hpp"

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

class InvokePage : public commands::PageLink {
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
    std::shared_ptr<commands::Channel> channel(uint64_t id) override {
        struct Ch : commands::Channel {
            uint64_t id;
            explicit Ch(uint64_t i) : id(i) {}
            // An item is compact JSON text already: it is written as it came, not parsed and
            // written again, so an item of hundreds of megabytes is not copied several times.
            void send(std::string item) override {
                std::string head = "{\"channel\":" + std::to_string(id) + ",\"item\":";
                std::lock_guard<std::mutex> g(g_out_mutex);
                std::fwrite(head.data(), 1, head.size(), stdout);
                std::fwrite(item.data(), 1, item.size(), stdout);
                std::fwrite("}\n", 1, 2, stdout);
                std::fflush(stdout);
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

// Calls still waiting for their answer, so the script ends only once all have one.
std::mutex g_open_m;
std::condition_variable g_open_cv;
int g_open = 0;

// Writes the bytes to standard output as they are, behind what stdout's buffer holds; allocates
// nothing.
void write_out(std::string_view bytes) noexcept {
    std::fflush(stdout);
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Writes the text and a line feed to standard error as they are; allocates nothing.
void write_err_line(std::string_view text) noexcept {
    std::fflush(stderr);
    for (std::string_view bytes : {text, std::string_view("\n")}) {
        while (!bytes.empty()) {
            ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
}

// The script line of an answer, made from its text.
using Report = std::function<std::string(bool ok, const std::string& text)>;

class InvokeReply : public commands::Reply {
public:
    // `report` (when set) makes the script line of the answer, which is printed as soon as the
    // answer comes; `out_of_memory_line` is that line for "Out of memory", made before the call.
    InvokeReply(std::shared_ptr<Answer> a, Report report, std::string out_of_memory_line)
        : a_(std::move(a)), report_(std::move(report)), out_of_memory_line_(std::move(out_of_memory_line)) {}

protected:
    void on_resolve(std::string json_text) override { finish(true, std::move(json_text)); }
    void on_reject(std::string text) override { finish(false, std::move(text)); }
    void on_out_of_memory() noexcept override {
        {
            std::lock_guard<std::mutex> g(a_->m);
            a_->ok = false;
            a_->text.assign(commands::kOutOfMemory);  // short enough for the string's own room
        }
        if (report_) {
            std::lock_guard<std::mutex> g(g_out_mutex);
            write_out(out_of_memory_line_);
        }
        settle();
    }

private:
    // What may throw (making the line) comes before anything is printed or counted.
    void finish(bool ok, std::string text) {
        std::string line = report_ ? report_(ok, text) : std::string();
        {
            std::lock_guard<std::mutex> g(a_->m);
            a_->ok = ok;
            a_->text = std::move(text);
        }
        if (report_) {
            std::lock_guard<std::mutex> g(g_out_mutex);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        settle();
    }
    void settle() noexcept {
        {
            std::lock_guard<std::mutex> g(a_->m);
            a_->done = true;
        }
        a_->cv.notify_all();
        std::lock_guard<std::mutex> g(g_open_m);
        --g_open;
        g_open_cv.notify_all();
    }
    std::shared_ptr<Answer> a_;
    Report report_;
    std::string out_of_memory_line_;
};

// Everything the call needs is made before it is counted as open, so a call that cannot be made
// for want of memory throws here and leaves nothing waiting.
std::shared_ptr<Answer> call(const std::shared_ptr<commands::App>& app, const std::string& name,
                             std::optional<Value> args, Report report = nullptr,
                             std::string out_of_memory_line = std::string()) {
    auto ans = std::make_shared<Answer>();
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    auto reply = std::make_shared<InvokeReply>(ans, std::move(report), std::move(out_of_memory_line));
    c.reply = reply;
    c.app = app;
    std::string not_found = "Command " + name + " not found";
    {
        std::lock_guard<std::mutex> g(g_open_m);
        ++g_open;
    }
    if (!app::invoke_dispatch(std::move(c))) reply->reject(std::move(not_found));
    return ans;
}

void wait_answer(Answer& a) {
    std::unique_lock<std::mutex> lk(a.m);
    a.cv.wait(lk, [&] { return a.done; });
}

// "MS,BYTES,BYTES": the time, output and memory limits of git's read calls.
bool set_git_read_limits(const std::string& text) {
    unsigned long long ms = 0, output = 0, memory = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%llu,%llu,%llu%c", &ms, &output, &memory, &rest) != 3 || ms == 0) return false;
    git::set_read_limits({std::chrono::milliseconds(ms), output, memory});
    return true;
}

// "CHANGE:N": the step after which the process is killed.
std::string g_stop_change;
std::atomic<long> g_stop_left{0};

// Step points name their change first: "worktree: moved into place, place not recorded yet".
void stop_at_step(const char* step) {
    std::string_view s(step);
    if (!s.starts_with(g_stop_change) || s.substr(g_stop_change.size(), 1) != ":") return;
    if (g_stop_left.fetch_sub(1) == 1) ::raise(SIGKILL);
}

bool set_stop_after(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (n <= 0 || end == nullptr || *end != '\0') return false;
    g_stop_change = text.substr(0, colon);
    g_stop_left = n;
    steps::g_hook = &stop_at_step;
    return true;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: marnel-invoke [--wsl-share-root DIR] [--resource-dir DIR] [--mcp-registry URL] [--catalogue-base URL] [--git-read-limits MS,BYTES,BYTES] [--stop-after CHANGE:N] [--no-confinement] NAME ['JSON'] | --script\n");
    return 2;
}

// An optional key of a script line, of the type asked for; a key of another type is an error.
template <class T>
bool script_key(const Value& line, const char* key, T& out, std::string& error) {
    auto it = line.find(key);
    if (it == line.end()) return true;
    bool fits = false;
    if constexpr (std::is_same_v<T, bool>) fits = it->is_boolean();
    else if constexpr (std::is_same_v<T, std::string>) fits = it->is_string();
    else fits = it->is_number_unsigned() && it->template get<uint64_t>() <= 24u * 3600 * 1000;
    if (!fits) {
        error = std::string("`") + key + "` must be " +
                (std::is_same_v<T, bool>          ? "true or false"
                 : std::is_same_v<T, std::string> ? "a string"
                                                  : "a whole number of milliseconds");
        return false;
    }
    out = it->template get<T>();
    return true;
}

// The script line of a call answered that memory ran out, made without memory.
void print_out_of_memory(int seq) noexcept {
    char out[96];
    int n = seq > 0 ? std::snprintf(out, sizeof out, "{\"error\":\"Out of memory\",\"seq\":%d}\n", seq)
                    : std::snprintf(out, sizeof out, "{\"error\":\"Out of memory\"}\n");
    std::lock_guard<std::mutex> g(g_out_mutex);
    write_out(std::string_view(out, static_cast<size_t>(n)));
}

// `app` is null when memory ran out before it was made: every call is then answered so.
int run_script(const std::shared_ptr<commands::App>& app) {
    int seq = 0;
    bool any_timeout = false, any_bad_line = false;
    std::string line;
    // Room for a line of any ordinary length, taken before the calls take the rest: reading a
    // line into it then needs no memory, which may have run out by then.
    try {
        line.reserve(4096);
    } catch (const std::bad_alloc&) {
    }
    auto bad_line = [&](Value out, const std::string& error) {
        any_bad_line = true;
        out["error"] = error;
        print_line(out);
    };
    while (std::getline(std::cin, line)) {
        // A line that memory ran out on before its call was made gets the memory error as its
        // answer (with the call's number when it had one), made without memory, and the script goes on.
        const int seq_before = seq;
        try {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            Value cmd = Value::parse(line, nullptr, false);
            if (cmd.is_discarded() || !cmd.is_object()) {
                bad_line(Value::object(), "A script line must be a JSON object");
                continue;
            }
            std::string error;
            if (cmd.contains("sleep_ms")) {
                uint64_t ms = 0;
                if (!script_key(cmd, "sleep_ms", ms, error)) {
                    bad_line(Value{{"sleep_ms", cmd["sleep_ms"]}}, error);
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            } else if (cmd.contains("wait_event")) {
                std::string name, contains;
                uint64_t ms = 5000;
                if (!script_key(cmd, "wait_event", name, error) || !script_key(cmd, "contains", contains, error) ||
                    !script_key(cmd, "ms", ms, error)) {
                    bad_line(Value{{"wait_event", cmd["wait_event"]}}, error);
                    continue;
                }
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
                if (!app) {
                    any_bad_line = true;
                    print_out_of_memory(my_seq);
                    continue;
                }
                Value head{{"seq", my_seq}};
                if (cmd["cmd"].is_string()) head["cmd"] = cmd["cmd"];
                bool bytes = false, wait = true;
                if (!script_key(cmd, "bytes", bytes, error) || !script_key(cmd, "wait", wait, error)) {
                    bad_line(head, error);
                    continue;
                }
                // The page bridge's rules: what it would refuse is answered here as it answers it.
                std::optional<Value> args;
                if (!bytes) {
                    auto taken = app::take_call_args(cmd);
                    if (!taken) {
                        head["error"] = taken.error();
                        print_line(head);
                        continue;
                    }
                    args = std::move(taken).value();
                }
                auto name = app::call_command_name(cmd);
                if (!name) {
                    head["error"] = name.error();
                    print_line(head);
                    continue;
                }
                // The answer's line is put together as text around what comes before and after
                // its value, both made now: an error's line makes no JSON tree (destroying one
                // takes memory too, and running out of it there ends the process).
                std::string open = "{", close = ",\"seq\":" + std::to_string(my_seq) + "}\n";
                if (head.contains("cmd")) open += "\"cmd\":" + json::compact(head["cmd"]) + ",";
                auto report = [open, close](bool ok, const std::string& text) {
                    std::string line;
                    if (ok) {
                        line = open + "\"ok\":" + json::compact(Value::parse(text, nullptr, false)) + close;
                    } else {
                        line.reserve(open.size() + 10 + text.size() + close.size());
                        line = open;
                        line += "\"error\":";
                        json::append_quoted(line, text);
                        line += close;
                    }
                    return line;
                };
                std::string no_memory = open + "\"error\":\"" + std::string(commands::kOutOfMemory) + "\"" + close;
                auto ans = call(app, *name, std::move(args), report, std::move(no_memory));
                if (wait) wait_answer(*ans);
            } else {
                bad_line(Value::object(), "A script line needs `cmd`, `sleep_ms` or `wait_event`");
            }
        } catch (...) {
            any_bad_line = true;
            // A line that names a command is a call even when memory ran out before it was read
            // as one (the search allocates nothing), so the calls after it keep their numbers.
            if (seq == seq_before && line.find("\"cmd\"") != std::string::npos) ++seq;
            print_out_of_memory(seq > seq_before ? seq : 0);
        }
    }
    std::unique_lock<std::mutex> lk(g_open_m);
    g_open_cv.wait(lk, [] { return g_open == 0; });
    return any_bad_line ? 2 : any_timeout ? 3 : 0;
}

int invoke_main(int argc, char** argv) {
    app::add_commands(remote::commands());
    std::vector<std::string> pos;
    bool script = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--script") script = true;
        else if (a == "--wsl-share-root" && i + 1 < argc) platform::seams().wsl_share_root = argv[++i];
        else if (a == "--resource-dir" && i + 1 < argc) remote::seams().resource_dir = argv[++i];
        else if (a == "--mcp-registry" && i + 1 < argc) mcp::set_registry_base_override(argv[++i]);
        else if (a == "--catalogue-base" && i + 1 < argc) skills::set_catalogue_base_for_tests(argv[++i]);
        else if (a == "--git-read-limits" && i + 1 < argc) {
            if (!set_git_read_limits(argv[++i])) return usage();
        } else if (a == "--stop-after" && i + 1 < argc) {
            if (!set_stop_after(argv[++i])) return usage();
        } else if (a == "--no-confinement") platform::set_confinement_abi_for_tests(0);
        else if (a.rfind("--", 0) == 0) return usage();
        else pos.push_back(a);
    }
    // A process that cannot even be made ready for its calls answers each of them that memory
    // ran out, as the calls themselves would.
    std::shared_ptr<commands::App> app;
    try {
        app = app::make_app(std::make_shared<InvokePage>(), nullptr);
    } catch (...) {
        if (!script) throw;
    }
    if (script) {
        if (!pos.empty()) return usage();
        int rc = run_script(app);
        // Kills the script did not wait for (a remote client's among them) end their trees first.
        pty::wait_for_kills();
        std::fflush(stdout);
        std::_Exit(rc);  // terminals and tasks may still run; the process ends here as the app would
    }
    if (pos.empty() || pos.size() > 2) return usage();
    Value message = Value::object();
    if (pos.size() == 2) {
        message["args"] = Value::parse(pos[1], nullptr, false);
        if (message["args"].is_discarded()) {
            std::fprintf(stderr, "marnel-invoke: the arguments are not JSON\n");
            return 2;
        }
    }
    std::shared_ptr<Answer> ans;
    if (auto args = app::take_call_args(message)) {
        ans = call(app, pos[0], std::move(args).value());
    } else {
        ans = std::make_shared<Answer>();
        ans->done = true;
        ans->text = args.error();
    }
    wait_answer(*ans);
    pty::wait_for_kills();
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

}  // namespace

int main(int argc, char** argv) {
    // From the first allocation on, memory that runs out lets the reserve go before it fails.
    keep_memory_reserve();
    // Memory that ran out before a call was made, or while its answer was printed, is that
    // call's answer; a script's calls answer for themselves.
    try {
        return invoke_main(argc, argv);
    } catch (...) {
        write_err_line(app::exception_text(std::current_exception()));
        std::_Exit(1);
    }
}
