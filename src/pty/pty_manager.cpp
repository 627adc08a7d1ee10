#include "pty/pty_manager.hpp"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "pty/pty_session.hpp"
#include "pty/shell_command.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::pty {

namespace fs = std::filesystem;

// The broadcast exists from the start, so every terminal takes a sender at spawn and reaches a
// remote client that subscribes later; a send while nobody listens costs only a lock.
PtyManager::PtyManager() : PtyManager(AgentLookup{}) {}
// The kills' reserve of descriptors is taken with the registry, at start, while there is room.
PtyManager::PtyManager(AgentLookup lookup)
    : lookup_(std::move(lookup)), output_tx_(PtyBroadcast::channel(kPtyBroadcastCapacity).first) {
    platform::keep_kill_reserve();
}
PtyManager::~PtyManager() = default;

std::map<std::string, std::optional<std::string>> terminal_env(bool enable_agent_teams) {
    std::map<std::string, std::optional<std::string>> env = {
        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"FORCE_COLOR", "1"},
        {"CLICOLOR", "1"},          {"CLICOLOR_FORCE", "1"},
    };
    if (enable_agent_teams) env.emplace("CLAUDE_CODE_EXPERIMENTAL_AGENT_TEAMS", std::string("1"));
    return env;
}

bool project_has_sessions(const fs::path& folder) {
    std::error_code ec;
    FolderListing it(folder, ec);
    if (ec) return false;
    for (; it != FolderListing(); it.increment(ec)) {
        if (ec) return false;
        if (it->path().extension() == ".jsonl") return true;
    }
    return false;
}

namespace {

std::string own_cwd_text() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::char_traits<char>::length(buf.data()));
            return utf::lossy_utf8(buf);
        }
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
}

// The terminal's program in the host form: the host's login shell run the way Git Bash is run
// for every shell kind, and wsl.exe only where there is one.
platform::PtyCommand host_command(const SpawnRequest& req, const AgentLookup& lookup) {
    const bool plain = is_shell_only(req.args);
    const bool wsl = req.default_shell && *req.default_shell == "wsl";
    std::optional<fs::path> wsl_exe = wsl ? platform::find_on_path("wsl.exe") : std::nullopt;
    std::optional<std::string> command;
    if (!plain) {
        ClaudeLine line;
        line.args = req.args;
        line.session_id = req.session_id;
        if (auto folder = lookup.project_folder ? lookup.project_folder(req.cwd) : std::nullopt) {
            line.has_sessions = project_has_sessions(*folder);
            // Only a plain id may name a file (and stand on the command line).
            if (req.session_id && is_command_line_session_id(*req.session_id))
                line.transcript_found = path_exists(*folder / (*req.session_id + ".jsonl"));
        }
        command = claude_command_line(line, ShellSyntax::Posix);
    }
    ShellLaunch l;
    if (wsl_exe) {
        WindowsShellFacts facts;
        if (lookup.wsl_distro) facts.wsl_distro = lookup.wsl_distro();
        l = windows_shell_launch(std::string("wsl"), command, facts);
        l.program = wsl_exe->string();
    } else {
        l = windows_shell_launch(std::string("git-bash"), command, WindowsShellFacts{});
        l.program = platform::host_login_shell();
    }
    platform::PtyCommand cmd;
    cmd.program = l.program;
    cmd.args = l.args;
    cmd.env = terminal_env(req.enable_agent_teams);
    // The command line ends in "exec $SHELL": SHELL names the shell started, so the shell the
    // terminal comes back to is that one. The app's own SHELL may be missing, or one that was
    // not taken (a relative name would run whatever program of that name the terminal's folder
    // holds).
    if (!wsl_exe) cmd.env["SHELL"] = l.program;
    cmd.cwd = req.cwd;
    return cmd;
}

}  // namespace

std::shared_ptr<Session> PtyManager::reserve(const std::string& id) {
    std::lock_guard<std::mutex> g(registry_m_);
    if (sessions_.count(id)) return nullptr;
    auto s = std::make_shared<Session>();
    sessions_.emplace(id, s);
    return s;
}

void PtyManager::unregister(const std::string& id, const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> g(registry_m_);
    auto it = sessions_.find(id);
    if (it != sessions_.end() && it->second == s) sessions_.erase(it);
}

std::shared_ptr<Session> PtyManager::find_ready(const std::string& id) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> g(registry_m_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return nullptr;
        s = it->second;
    }
    if (!s->wait_ready()) return nullptr;
    return s;
}

std::optional<PtyBroadcast::Sender> PtyManager::broadcast_sender() {
    std::lock_guard<std::mutex> g(broadcast_m_);
    return output_tx_;
}

namespace {

// Runs its action when the scope is left, also by an exception.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> f_;
};

}  // namespace

Status PtyManager::spawn(std::shared_ptr<OutputSink> sink, const SpawnRequest& req) {
    // The system would cut the directory or an argument at a NUL and start something else than
    // asked. The commands refuse such arguments before; a remote client's request meets this.
    auto nul = [](const std::string& t) { return t.find('\0') != std::string::npos; };
    bool refused = req.cwd && nul(*req.cwd);
    if (req.args)
        for (const auto& a : *req.args) refused = refused || nul(a);
    if (refused) return err(kNulInRequest);
    return reserve_and_launch(std::move(sink), req.id, req.cols, req.rows, [&](std::string& recorded_cwd) {
        recorded_cwd = req.cwd ? *req.cwd : own_cwd_text();
        return host_command(req, lookup_);
    });
}

Status PtyManager::start(std::shared_ptr<OutputSink> sink, const std::string& id, uint16_t cols, uint16_t rows,
                         platform::PtyCommand cmd, std::string recorded_cwd) {
    return reserve_and_launch(std::move(sink), id, cols, rows, [&](std::string& cwd) {
        cwd = std::move(recorded_cwd);
        return std::move(cmd);
    });
}

Status PtyManager::reserve_and_launch(std::shared_ptr<OutputSink> sink, const std::string& id, uint16_t cols,
                                      uint16_t rows, const std::function<platform::PtyCommand(std::string&)>& prepare) {
    auto s = reserve(id);
    if (!s) return ok_status();
    // However the spawn ends short of success (an exception included), the reservation goes and
    // whoever waits for it is told, so no id stays reserved for ever.
    bool ready = false;
    ScopeExit settle([&] {
        if (ready) return;
        unregister(id, s);
        s->settle(Session::State::Failed);
    });
    std::string cwd;
    platform::PtyCommand cmd = prepare(cwd);
    {
        std::lock_guard<std::mutex> g(s->cwd_m);
        s->cwd = std::move(cwd);
    }
    Status st = launch(s, id, std::move(sink), cols, rows, cmd);
    if (st) {
        ready = true;
        s->settle(Session::State::Ready);
    }
    return st;
}

Status PtyManager::launch(const std::shared_ptr<Session>& s, const std::string& id, std::shared_ptr<OutputSink> sink,
                          uint16_t cols, uint16_t rows, const platform::PtyCommand& cmd) {
    // The kills' reserve is topped up before the terminal takes descriptors of its own: near the
    // limit, room goes to ending terminals before it goes to a new one.
    platform::keep_kill_reserve();
    auto pty = platform::open_pty(rows, cols);
    if (!pty) return std::move(pty).take_error();
    auto term = std::make_shared<Terminal>();
    term->pty = std::move(pty).value();
    // The start takes two descriptors of its own for a moment (the keeper's report): the
    // terminal's own come after, so a terminal needs no more room to start than it holds.
    auto child = platform::start_on_pty(term->pty, cmd);
    if (!child) return std::move(child).take_error();
    term->pid = child->pid;
    term->kept = child->kept;
    term->kill_fd = platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    term->ended_fd = platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!term->kill_fd || !term->ended_fd) {
        const int e = errno;
        (void)platform::kill_process_tree(*child);
        platform::reap_child(child->pid);
        return err(os_error_text(e));
    }

    term->id = id;
    ThreadContext ctx{std::move(sink), term, broadcast_sender(), "pty-output-" + id, "pty-exit-" + id, id};
    // A thread the system refuses, or the memory to start one, leaves a started child behind: it
    // is ended and reaped here, and the thread that did start leaves without a word. A refusal
    // answers the system's reason; memory that ran out is the call's "Out of memory".
    auto give_up = [&]() {
        {
            std::lock_guard<std::mutex> g(term->m);
            term->go = Terminal::Go::Abort;
        }
        term->cv.notify_all();
        (void)platform::kill_process_tree({term->pid, term->kept});
        platform::reap_child(term->pid);
    };
    for (auto body : {&pty_reader_loop, &pty_exit_watcher}) {
        try {
            std::thread(body, ctx).detach();
        } catch (const std::system_error& e) {
            give_up();
            return err(e.code().message());
        } catch (...) {
            give_up();
            throw;
        }
    }
    {
        std::lock_guard<std::mutex> g(term->m);
        term->go = Terminal::Go::Run;
    }
    term->cv.notify_all();
    s->term = std::move(term);
    return ok_status();
}

InputPump& PtyManager::pump() {
    std::lock_guard<std::mutex> g(pump_m_);
    if (!pump_) pump_ = std::make_unique<InputPump>();
    return *pump_;
}

void PtyManager::write(const std::string& id, std::string data, std::function<void(Status)> done) {
    auto s = find_ready(id);
    if (!s) return done(err("PTY not found"));
    if (submit_input(*s->term, std::move(data), std::move(done))) pump().watch(s->term);
}

Status PtyManager::resize(const std::string& id, uint16_t cols, uint16_t rows) {
    auto s = find_ready(id);
    if (!s) return err("PTY not found");
    return platform::resize_pty(s->term->master(), rows, cols);
}

std::shared_ptr<Session> PtyManager::take(const std::string& id) {
    std::lock_guard<std::mutex> g(registry_m_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto s = it->second;
    sessions_.erase(it);
    return s;
}

Status PtyManager::end_terminal(std::shared_ptr<Session> s) {
    if (!s->wait_ready()) return err("PTY not found");
    // Input still waiting for the child is dropped and its writes answered, before the tree
    // ends, so kill never waits behind them.
    close_input(*s->term, os_error_text(EPIPE));
    stop_terminal(*s->term);
    const platform::PtyChild child{s->term->pid, s->term->kept};
    std::shared_ptr<ChildHold> hold = s->term->hold;
    // The terminal's own copy of its child side is needed no more, and letting it go touches
    // nothing that runs in the terminal: one descriptor more for the look below.
    s->term->pty.slave.reset();
    // The terminal stays open while its processes are looked for (closing it would hang up what
    // runs in it before that). Only when the look could hold nothing even with room made does
    // kill let go of the terminal: its descriptors close as soon as its reader and the input
    // pump have let go too, whatever becomes of the child.
    Status ended = platform::kill_process_tree(child, [&] { s.reset(); });
    s.reset();
    hold->release();
    return ended;
}

namespace {

// The kills under way in the process; wait_for_kills waits for none to be left. Never
// destroyed: a kill's thread may still count down while the process ends.
struct KillsUnderWay {
    std::mutex m;
    std::condition_variable cv;
    size_t n = 0;
};

KillsUnderWay& kills_under_way() {
    static KillsUnderWay* k = new KillsUnderWay;
    return *k;
}

// One kill's place in the count, from before its terminal leaves the registry (so no exit slips
// in between) until its tree is ended. Taking or leaving it allocates nothing and throws nothing.
class KillUnderWay {
public:
    KillUnderWay() noexcept {
        auto& k = kills_under_way();
        std::lock_guard<std::mutex> g(k.m);
        ++k.n;
    }
    ~KillUnderWay() {
        auto& k = kills_under_way();
        {
            std::lock_guard<std::mutex> g(k.m);
            --k.n;
        }
        k.cv.notify_all();
    }
    KillUnderWay(const KillUnderWay&) = delete;
    KillUnderWay& operator=(const KillUnderWay&) = delete;
};

}  // namespace

void wait_for_kills() {
    auto& k = kills_under_way();
    std::unique_lock<std::mutex> lk(k.m);
    k.cv.wait(lk, [&] { return k.n == 0; });
}

Status PtyManager::kill(const std::string& id) {
    KillUnderWay counted;
    auto s = take(id);
    if (!s) return err("PTY not found");
    return end_terminal(std::move(s));
}

void PtyManager::kill(const std::string& id, std::function<void(Status)> done) {
    auto counted = std::make_shared<KillUnderWay>();
    auto s = take(id);
    if (!s) return done(err("PTY not found"));
    // The count is let go once the tree is ended, before the answer: a program that waits for
    // its kills need not wait for their answers to go out.
    auto end = [](std::shared_ptr<Session> s, std::shared_ptr<KillUnderWay> counted,
                  const std::function<void(Status)>& done) {
        Status st = ok_status();
        try {
            st = end_terminal(std::move(s));
        } catch (const std::exception& e) {
            // A failure's text needs memory, which may be what ran out: the short one needs none.
            st = err(std::string("Out of memory"));
            if (dynamic_cast<const std::bad_alloc*>(&e) == nullptr) {
                try {
                    st = err(std::string("Failed to end the terminal's processes: ") + e.what());
                } catch (...) {
                }
            }
        }
        counted.reset();
        done(std::move(st));
    };
    // Ending a tree waits until its processes are gone, on a loaded machine for a while: on a
    // thread of its own, so that wait holds none of the caller's.
    auto job = std::make_shared<std::pair<std::shared_ptr<Session>, std::function<void(Status)>>>(std::move(s),
                                                                                                  std::move(done));
    try {
        std::thread([job, end, counted] { end(std::move(job->first), counted, job->second); }).detach();
    } catch (...) {
        // No thread to be had (nor the memory for one): the tree is ended here.
        end(std::move(job->first), std::move(counted), job->second);
    }
}

void PtyManager::kill_all() {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> g(registry_m_);
        for (const auto& [id, s] : sessions_) ids.push_back(id);
    }
    for (const auto& id : ids) (void)kill(id);
}

Result<std::string> PtyManager::get_cwd(const std::string& id) {
    auto s = find_ready(id);
    if (!s) return err("PTY not found");
    std::lock_guard<std::mutex> g(s->cwd_m);
    return s->cwd;
}

Status PtyManager::set_cwd(const std::string& id, std::string cwd) {
    auto s = find_ready(id);
    if (!s) return err("PTY not found");
    std::lock_guard<std::mutex> g(s->cwd_m);
    s->cwd = std::move(cwd);
    return ok_status();
}

PtyBroadcast::Receiver PtyManager::subscribe_output() {
    std::lock_guard<std::mutex> g(broadcast_m_);
    return output_tx_->subscribe();
}

std::optional<pid_t> PtyManager::pid_of(const std::string& id) {
    auto s = find_ready(id);
    if (!s) return std::nullopt;
    return s->term->pid;
}

}  // namespace marnel::pty
