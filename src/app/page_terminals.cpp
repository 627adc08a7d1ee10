#include "app/page_terminals.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "commands/base/call.hpp"
#include "platform/pty.hpp"
#include "pty/pty_manager.hpp"
#include "support/task_runtime.hpp"

namespace marnel::app {

namespace {

constexpr std::string_view kOutputEvent = "pty-output-";
constexpr std::string_view kExitEvent = "pty-exit-";
constexpr const char* kNotFound = "PTY not found";
constexpr const char* kKilled = "The terminal was killed before its program ended";

using ReadDone = std::function<void(Result<std::optional<std::string>>)>;
using ExitDone = std::function<void(Result<int>)>;

struct Term {
    std::string id;      // the terminal's id in the service's own registry
    pid_t pid = 0;       // 0 until the spawn has it
    std::string out;     // output the page has not read yet
    bool ended = false;  // all output has been passed on
    bool gone = false;   // killed, or the service ended
    std::optional<int> status;
    std::deque<ReadDone> reads;  // only while `out` is empty
    std::vector<ExitDone> exits;
};

// What a terminal's waiting callers get once they are answered, outside the lock.
struct Settled {
    std::deque<ReadDone> reads;
    std::vector<ExitDone> exits;
    std::optional<int> status;
    void answer() {
        for (auto& r : reads) r(std::optional<std::string>());
        for (auto& e : exits) e(status ? Result<int>(*status) : Result<int>(err(kKilled)));
    }
};

}  // namespace

// The page link the service's registry emits into: output is kept for the page's reads, the end
// of output answers the reads that wait.
struct PageTerminals::Outputs : commands::PageLink {
    std::mutex m;
    std::condition_variable room;
    std::map<std::string, std::shared_ptr<Term>, std::less<>> by_id;
    std::map<pid_t, std::shared_ptr<Term>> by_pid;
    uint64_t next = 1;
    bool closed = false;

    void emit(std::string_view event, const std::string&) override {
        if (event.substr(0, kExitEvent.size()) != kExitEvent) return;
        Settled s;
        {
            std::lock_guard<std::mutex> g(m);
            auto it = by_id.find(event.substr(kExitEvent.size()));
            if (it == by_id.end()) return;
            Term& t = *it->second;
            t.ended = true;
            s.reads.swap(t.reads);
            settle_status(t, s);
        }
        s.answer();
    }

    void emit_bytes(std::string_view event, std::string_view bytes) override {
        if (event.substr(0, kOutputEvent.size()) != kOutputEvent || bytes.empty()) return;
        ReadDone done;
        {
            std::unique_lock<std::mutex> lk(m);
            auto it = by_id.find(event.substr(kOutputEvent.size()));
            if (it == by_id.end()) return;
            auto t = it->second;
            // A page that does not read holds the terminal's reader here, and with it the child.
            room.wait(lk, [&] { return t->gone || t->out.size() < kBacklog; });
            if (t->gone) return;
            if (t->reads.empty()) {
                t->out.append(bytes);
                return;
            }
            done = std::move(t->reads.front());
            t->reads.pop_front();
        }
        done(std::optional<std::string>(std::string(bytes)));
    }

    std::shared_ptr<commands::Channel> channel(uint64_t) override { return nullptr; }

    // The child's end, once it has ended; the exits waiting for it go into `s`. Under the lock:
    // the child stays unreaped until the terminal is killed, and a kill takes the terminal out
    // of the maps under this lock first, so the id asked about is still the child's.
    static void settle_status(Term& t, Settled& s) {
        if (!t.status && t.pid > 0) t.status = platform::ended_child_status(t.pid);
        if (!t.status) return;
        s.status = t.status;
        for (auto& e : t.exits) s.exits.push_back(std::move(e));
        t.exits.clear();
    }

    std::shared_ptr<Term> find(pid_t pid) {
        auto it = by_pid.find(pid);
        return it == by_pid.end() ? nullptr : it->second;
    }

    // Takes the terminal out of the service; its waiting callers go into `s`.
    void drop(const std::shared_ptr<Term>& t, Settled& s) {
        by_id.erase(t->id);
        if (t->pid > 0) by_pid.erase(t->pid);
        t->gone = true;
        s.reads.swap(t->reads);
        s.exits.swap(t->exits);
        s.status = t->status;
    }
};

PageTerminals::PageTerminals() : out_(std::make_shared<Outputs>()), ptys_(std::make_shared<pty::PtyManager>()) {}

PageTerminals::~PageTerminals() {
    // Nothing leaves a destructor: memory that runs out here leaves the callers that still wait
    // unanswered, and the terminals to end with their last descriptors.
    try {
        std::vector<std::shared_ptr<Term>> all;
        std::vector<Settled> settled;
        {
            std::lock_guard<std::mutex> g(out_->m);
            out_->closed = true;
            for (auto& [id, t] : out_->by_id) all.push_back(t);
            for (auto& t : all) out_->drop(t, settled.emplace_back());
        }
        out_->room.notify_all();
        for (auto& s : settled) s.answer();
        for (auto& t : all) (void)ptys_->kill(t->id);
    } catch (...) {
    }
}

void PageTerminals::spawn(TerminalSpawn s, std::function<void(Result<pid_t>)> done) {
    TaskRuntime::global().spawn([out = out_, ptys = ptys_, s = std::move(s), done = std::move(done)] {
        auto t = std::make_shared<Term>();
        {
            std::lock_guard<std::mutex> g(out->m);
            if (out->closed) return done(err("The terminal service has ended"));
            t->id = "page-pty-" + std::to_string(out->next++);
            // Registered before the child starts, so its first output finds its terminal.
            out->by_id[t->id] = t;
        }
        platform::PtyCommand cmd;
        cmd.program = s.file;
        cmd.args = s.args;
        cmd.env = pty::terminal_env(false);
        for (const auto& [k, v] : s.env) cmd.env[k] = v;
        cmd.cwd = s.cwd;
        Status started = ptys->start(out, t->id, s.cols, s.rows, std::move(cmd), s.cwd.value_or(""));
        std::optional<pid_t> pid = started ? ptys->pid_of(t->id) : std::nullopt;
        Settled settled;
        bool keep = false;
        {
            std::lock_guard<std::mutex> g(out->m);
            keep = pid && !out->closed && !t->gone;
            if (keep) {
                t->pid = *pid;
                out->by_pid[*pid] = t;
                Outputs::settle_status(*t, settled);
            } else {
                out->drop(t, settled);
            }
        }
        out->room.notify_all();
        settled.answer();
        if (keep) return done(*pid);
        if (started) (void)ptys->kill(t->id);
        done(started ? Result<pid_t>(err("The terminal service has ended"))
                     : Result<pid_t>(std::move(started).take_error()));
    });
}

void PageTerminals::write(pid_t pid, std::string data, std::function<void(Status)> done) {
    std::string id;
    {
        std::lock_guard<std::mutex> g(out_->m);
        auto t = out_->find(pid);
        if (!t) return done(err(kNotFound));
        id = t->id;
    }
    ptys_->write(id, std::move(data), std::move(done));
}

void PageTerminals::read(pid_t pid, std::function<void(Result<std::optional<std::string>>)> done) {
    std::string chunk;
    {
        std::lock_guard<std::mutex> g(out_->m);
        auto t = out_->find(pid);
        if (!t) return done(err(kNotFound));
        if (t->out.empty() && !t->ended) {
            t->reads.push_back(std::move(done));
            return;
        }
        chunk.swap(t->out);
    }
    out_->room.notify_all();
    if (chunk.empty()) return done(std::optional<std::string>());
    done(std::optional<std::string>(std::move(chunk)));
}

Status PageTerminals::resize(pid_t pid, uint16_t cols, uint16_t rows) {
    std::string id;
    {
        std::lock_guard<std::mutex> g(out_->m);
        auto t = out_->find(pid);
        if (!t) return err(kNotFound);
        id = t->id;
    }
    return ptys_->resize(id, cols, rows);
}

void PageTerminals::kill(pid_t pid, std::function<void(Status)> done) {
    std::string id;
    Settled settled;
    {
        std::lock_guard<std::mutex> g(out_->m);
        auto t = out_->find(pid);
        if (!t) return done(err(kNotFound));
        id = t->id;
        out_->drop(t, settled);
    }
    out_->room.notify_all();
    settled.answer();
    // Ending a process tree waits until it is gone: not on the caller's thread.
    ptys_->kill(id, std::move(done));
}

void PageTerminals::exit_status(pid_t pid, std::function<void(Result<int>)> done) {
    Settled settled;
    {
        std::lock_guard<std::mutex> g(out_->m);
        auto t = out_->find(pid);
        if (!t) return done(err(kNotFound));
        t->exits.push_back(std::move(done));
        Outputs::settle_status(*t, settled);
    }
    settled.answer();
}

}  // namespace marnel::app
