#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/os_error.hpp"

extern char** environ;

namespace marnel::platform {

namespace fs = std::filesystem;

std::vector<std::string> program_search_dirs(std::optional<std::string_view> path) {
    if (!path) {
        const char* v = std::getenv("PATH");
        path = std::string_view(v ? v : "");
    }
    std::vector<std::string> out;
    std::string_view rest = *path;
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (out.empty()) out = {"/usr/local/bin", "/usr/bin", "/bin"};
    return out;
}

std::optional<fs::path> find_on_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto executable = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        std::error_code ec;
        fs::path p = fs::absolute(name, ec);
        if (ec || !executable(p)) return std::nullopt;
        return p;
    }
    for (const auto& dir : program_search_dirs()) {
        fs::path cand = fs::path(dir) / name;
        if (executable(cand)) return cand;
    }
    return std::nullopt;
}

bool command_holds_nul(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::optional<std::string>& cwd) {
    auto nul = [](const std::string& t) { return t.find('\0') != std::string::npos; };
    if (nul(program) || (cwd && nul(*cwd))) return true;
    for (const auto& a : args)
        if (nul(a)) return true;
    for (const auto& [k, v] : env)
        if (nul(k) || (v && nul(*v))) return true;
    return false;
}

std::vector<std::string> merged_env(const std::map<std::string, std::optional<std::string>>& extra) {
    std::vector<std::string> out;
    std::optional<std::string_view> path;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        std::string key(kv.substr(0, kv.find('=')));
        if (extra.count(key)) continue;
        if (key == "PATH") {
            path = kv.substr(std::min<size_t>(5, kv.size()));
            continue;
        }
        out.emplace_back(kv);
    }
    for (const auto& [k, v] : extra) {
        if (!v) continue;
        if (k == "PATH") path = *v;
        else out.push_back(k + "=" + *v);
    }
    // Set also when this process has none: a shell without PATH searches a default of its own,
    // which may hold ".".
    std::string joined;
    for (const auto& dir : program_search_dirs(path ? path : std::optional<std::string_view>(""))) {
        if (!joined.empty()) joined.push_back(':');
        joined += dir;
    }
    out.push_back("PATH=" + joined);
    return out;
}

namespace {

// The thread a child was started from, kept alive while the child runs: the kernel sends a
// child its parent-death signal when the thread that started it ends, not only the process.
class Starter {
public:
    Starter() = default;
    Starter(pthread_t thread, int release) : thread_(thread), release_(release), live_(true) {}
    Starter(Starter&& o) noexcept : thread_(o.thread_), release_(o.release_), live_(std::exchange(o.live_, false)) {}
    Starter& operator=(Starter&& o) noexcept {
        if (this != &o) {
            done();
            thread_ = o.thread_;
            release_ = o.release_;
            live_ = std::exchange(o.live_, false);
        }
        return *this;
    }
    ~Starter() { done(); }
    // Once the child has been reaped: the thread ends.
    void done() {
        if (!live_) return;
        live_ = false;
        ::close(release_);
        ::pthread_join(thread_, nullptr);
    }

private:
    pthread_t thread_{};
    int release_ = -1;
    bool live_ = false;
};

struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    Starter starter;
};

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

void close_pair(int p[2]) {
    for (int k = 0; k < 2; ++k)
        if (p[k] >= 0) ::close(p[k]);
}

// What a confined child is given, prepared before it exists: between its start and its program
// the child shares this process's memory and may only make system calls.
struct ChildPlan {
    const char* exe = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    int out = -1;  // -1: /dev/null
    int err = -1;  // -1: /dev/null
    int pass_fd = -1;
    const char* cwd = nullptr;
    bool limit_data = false;
    rlimit data{};
    pid_t dies_with = 0;  // this process, when the child is to end with it
    int failed = 0;       // the errno of the step that failed, written by the child
};

// The child's side, as posix_spawn does it for the others: a session of its own, the default
// signal mask and SIGPIPE, /dev/null as input, the output, descriptor 3 when one is handed on,
// none other, its folder and its memory limit.
[[noreturn]] void become_child(ChildPlan& plan) {
    auto fail = [&plan]() {
        plan.failed = errno ? errno : EINVAL;
        ::_exit(127);
    };
    if (::setsid() < 0) fail();
    if (plan.dies_with != 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        // Ended already, between the start and the signal's setting: no one is left to answer.
        if (::getppid() != plan.dies_with) ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
    ::signal(SIGPIPE, SIG_DFL);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) fail();
    if (::dup2(null_fd, 0) < 0) fail();
    if (::dup2(plan.out >= 0 ? plan.out : null_fd, 1) < 0) fail();
    if (::dup2(plan.err >= 0 ? plan.err : null_fd, 2) < 0) fail();
    if (plan.pass_fd >= 0) {
        if (plan.pass_fd == 3) {
            if (::fcntl(3, F_SETFD, 0) != 0) fail();
        } else if (::dup2(plan.pass_fd, 3) < 0) {
            fail();
        }
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0) fail();
    if (::syscall(SYS_close_range, plan.pass_fd >= 0 ? 4 : 3, ~0u, 0) != 0) fail();
    if (plan.limit_data) (void)::setrlimit(RLIMIT_DATA, &plan.data);
    ::execve(plan.exe, plan.argv, plan.envp);
    fail();
}

struct ConfinedStart {
    const Confinement* rules;
    ChildPlan* plan;
    int ready = -1;    // written once the start has an outcome
    int release = -1;  // closed by the caller once the child is reaped; -1: end at once
    pid_t pid = -1;
    int rc = 0;
    std::string failure;
};

void* confined_start(void* arg) {
    auto& st = *static_cast<ConfinedStart*>(arg);
    auto tell = [&st] {
        const int ready = st.ready;
        const int release = st.release;
        const bool waits = release >= 0 && st.pid > 0;
        // After this the caller may go on and `st` may be gone.
        if (ready >= 0) {
            char c = 1;
            while (::write(ready, &c, 1) < 0 && errno == EINTR) {
            }
        }
        if (waits) {
            char c;
            while (::read(release, &c, 1) < 0 && errno == EINTR) {
            }
            ::close(release);
        } else if (release >= 0) {
            ::close(release);
        }
    };
    // Memory that runs out while the rules are made is told as such: out of this thread's entry
    // it would end the process.
    if (st.rules) {
        try {
            auto confined = confine_this_thread(*st.rules);
            if (!confined) {
                st.failure = confined.error();
                tell();
                return nullptr;
            }
        } catch (...) {
            st.rc = ENOMEM;
            tell();
            return nullptr;
        }
    }
    st.plan->failed = 0;
    pid_t child = ::vfork();
    if (child == 0) become_child(*st.plan);
    if (child < 0) {
        st.rc = errno;
    } else if (st.plan->failed != 0) {
        st.rc = st.plan->failed;
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        st.pid = child;
    }
    tell();
    return nullptr;
}

// Starts the child from a thread of its own, confined first when there are rules: vfork shares
// this process's memory with the child until it runs its program, so nothing of a large process
// is copied, and the kernel's rules hold that thread alone. The thread does only that, on a small
// stack: one as large as the stack limit would take address space that a capped process may not
// have. A child that is to end with the app keeps the thread until it is reaped (`starter`).
int start_on_thread(const Confinement* rules, ChildPlan& plan, pid_t& pid, std::string& failure, bool& no_thread,
                    Starter& starter) {
    ConfinedStart st{rules, &plan};
    int ready[2] = {-1, -1}, release[2] = {-1, -1};
    const bool keeps = plan.dies_with != 0;
    if (keeps) {
        if (::pipe2(ready, O_CLOEXEC) != 0) return errno;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            const int e = errno;
            close_pair(ready);
            return e;
        }
        st.ready = ready[1];
        st.release = release[0];
    }
    pthread_attr_t attr;
    if (int e = ::pthread_attr_init(&attr); e != 0) {
        close_pair(ready);
        close_pair(release);
        return e;
    }
    ::pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, confined_start, &st);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        close_pair(ready);
        close_pair(release);
        no_thread = true;
        return rc;
    }
    if (keeps) {
        char c;
        while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
        }
        close_pair(ready);
    } else {
        ::pthread_join(thread, nullptr);
    }
    pid = st.pid;
    failure = std::move(st.failure);
    rc = st.rc;
    if (keeps) {
        // The thread holds the read end; it ends when the write end is closed.
        if (pid > 0) {
            starter = Starter(thread, release[1]);
        } else {
            ::close(release[1]);
            ::pthread_join(thread, nullptr);
        }
    }
    return rc;
}

// `files`: descriptors the child gets as its standard output and error instead of pipes.
Result<Spawned> spawn_child(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts,
                            bool pipes, const int* files = nullptr) {
    std::optional<std::string> cwd;
    if (opts.cwd) cwd = opts.cwd->string();
    if (command_holds_nul(program, args, opts.env, cwd)) return err(kNulInCommand);
    auto resolved = find_on_path(program);
    if (!resolved) return err(os_error_text(ENOENT));
    int out_p[2] = {-1, -1}, err_p[2] = {-1, -1};
    if (pipes) {
        if (::pipe2(out_p, O_CLOEXEC) != 0) return err(os_error_text(errno));
        if (::pipe2(err_p, O_CLOEXEC) != 0) {
            int e = errno;
            close_pair(out_p);
            return err(os_error_text(e));
        }
    }
    std::string exe = resolved->string();
    std::vector<std::string> argv_s;
    // A child started by a start of our own (confined, or ending with the app) has its limit set
    // by that start: a shell would have to be a program every confined child may run.
    const bool own_start = opts.confinement || opts.dies_with_app;
    if (opts.memory_limit && !own_start) {
        // posix_spawn cannot set a limit in the child, and one set from here once the child
        // runs comes late whenever this process is slow to be scheduled: the child may have
        // grown, or started others, first. A shell sets it before the program starts (a hard
        // limit already lower stays as it is).
        argv_s = {"sh", "-c",
                  "ulimit -d " + std::to_string(std::max<uint64_t>(*opts.memory_limit / 1024, 1)) +
                      " 2>/dev/null; exec \"$0\" \"$@\"",
                  exe};
        exe = "/bin/sh";
    } else {
        argv_s.push_back(program);
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = merged_env(opts.env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawn starts the child without copying this process's memory map (a fork of a
    // large, many-threaded process costs more than the git call it starts). The child gets:
    //  - a session of its own: no controlling terminal, so nothing can prompt on the app's
    //    terminal, and its own process group, so a time limit can end its whole tree;
    //  - standard input from /dev/null and the two pipes (or /dev/null) as output;
    //  - none of the app's other descriptors (terminal masters, sockets, other children's
    //    pipes), whether or not they were opened close-on-exec;
    //  - the default signal mask and SIGPIPE handling.
    SpawnSetup su;
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    ::posix_spawnattr_setflags(&su.attr_, flags);
    sigset_t none, def;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&su.attr_, &none);
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&su.attr_, &def);
    auto* fa = &su.actions_;
    ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    if (pipes) {
        ::posix_spawn_file_actions_adddup2(fa, out_p[1], 1);
        if (opts.capture_stderr) ::posix_spawn_file_actions_adddup2(fa, err_p[1], 2);
        else ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    } else if (files) {
        ::posix_spawn_file_actions_adddup2(fa, files[0], 1);
        ::posix_spawn_file_actions_adddup2(fa, files[1], 2);
    } else {
        ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // After the output pipes have their places: a pipe end numbered 3 is no longer needed then.
    // (A descriptor already numbered 3 loses close-on-exec all the same.)
    if (opts.pass_fd >= 0) ::posix_spawn_file_actions_adddup2(fa, opts.pass_fd, 3);
    if (opts.cwd) ::posix_spawn_file_actions_addchdir_np(fa, opts.cwd->c_str());
    ::posix_spawn_file_actions_addclosefrom_np(fa, opts.pass_fd >= 0 ? 4 : 3);

    pid_t pid = -1;
    int rc = 0;
    std::string confine_failure;
    bool no_thread = false;
    Starter starter;
    if (own_start) {
        ChildPlan plan;
        plan.exe = exe.c_str();
        plan.argv = argv.data();
        plan.envp = envp.data();
        plan.out = pipes ? out_p[1] : files ? files[0] : -1;
        plan.err = pipes ? (opts.capture_stderr ? err_p[1] : -1) : files ? files[1] : -1;
        plan.pass_fd = opts.pass_fd;
        plan.cwd = cwd ? cwd->c_str() : nullptr;
        if (opts.memory_limit) {
            plan.limit_data = true;
            ::getrlimit(RLIMIT_DATA, &plan.data);
            // A hard limit already lower stays as it is.
            rlim_t want = std::max<uint64_t>(*opts.memory_limit / 1024, 1) * 1024;
            if (plan.data.rlim_max != RLIM_INFINITY) want = std::min<rlim_t>(want, plan.data.rlim_max);
            plan.data.rlim_cur = plan.data.rlim_max = want;
        }
        // The kernel's rules hold a thread and what it starts, for good: a thread of its own
        // takes them and starts the child, so this one, and the app, stay as they were.
        if (opts.dies_with_app) plan.dies_with = ::getpid();
        rc = start_on_thread(opts.confinement, plan, pid, confine_failure, no_thread, starter);
    } else {
        rc = ::posix_spawn(&pid, exe.c_str(), fa, &su.attr_, argv.data(), envp.data());
    }
    if (pipes) {
        ::close(out_p[1]);
        ::close(err_p[1]);
    }
    if (rc != 0 || !confine_failure.empty()) {
        if (pipes) {
            ::close(out_p[0]);
            ::close(err_p[0]);
        }
        // No room for the starting thread's stack, or for what a start needs, is memory running
        // out, answered as any other.
        if (rc == ENOMEM || (no_thread && rc == EAGAIN)) throw std::bad_alloc();
        return err(confine_failure.empty() ? os_error_text(rc) : confine_failure);
    }
    return Spawned{pid, pipes ? out_p[0] : -1, pipes ? err_p[0] : -1, std::move(starter)};
}

}  // namespace

namespace {

Status read_whole(int fd, std::string& into) {
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(os_error_text(errno));
        if (n == 0) return ok_status();
        into.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

Result<RunOutput> run_outliving(const std::string& program, const std::vector<std::string>& args,
                                const RunOptions& opts) {
    int files[2] = {::memfd_create("marnel-child-out", MFD_CLOEXEC), ::memfd_create("marnel-child-err", MFD_CLOEXEC)};
    auto close_files = [&] {
        for (int f : files)
            if (f >= 0) ::close(f);
    };
    if (files[0] < 0 || files[1] < 0) {
        int e = errno;
        close_files();
        return err(os_error_text(e));
    }
    auto sp = spawn_child(program, args, opts, false, files);
    if (!sp) {
        close_files();
        return std::move(sp).take_error();
    }
    int status = 0;
    while (::waitpid(sp->pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunOutput out;
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    Status read = read_whole(files[0], out.out);
    if (read) read = read_whole(files[1], out.err);
    close_files();
    if (!read) return std::move(read).take_error();
    return out;
}

}  // namespace

Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
    if (opts.outlives_caller) return run_outliving(program, args, opts);
    auto sp = spawn_child(program, args, opts, true);
    if (!sp) return std::move(sp).take_error();
    RunOutput out;
    uint64_t sent = 0;
    auto deadline =
        opts.timeout ? std::chrono::steady_clock::now() + *opts.timeout : std::chrono::steady_clock::time_point::max();
    pollfd fds[2] = {{sp->out_fd, POLLIN, 0}, {sp->err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out.out, &out.err};
    int open_count = 2;
    char buf[65536];
    // What takes the output may throw (out of memory): the child is then ended and reaped
    // before the exception goes on, so it neither lingers nor blocks on a pipe nobody reads.
    std::exception_ptr failed;
    try {
        while (open_count > 0) {
            int wait_ms = -1;
            if (opts.timeout) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    out.timed_out = true;
                    break;
                }
                wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000000));
            }
            int r = ::poll(fds, 2, wait_ms);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int k = 0; k < 2; ++k) {
                if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
                if (n > 0) {
                    sent += static_cast<uint64_t>(n);
                    if (opts.output_limit && sent > *opts.output_limit) {
                        out.output_exceeded = true;
                        break;
                    }
                    if (k == 0 && opts.on_out) opts.on_out(std::string_view(buf, static_cast<size_t>(n)));
                    else sinks[k]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(fds[k].fd);
                    fds[k].fd = -1;
                    --open_count;
                }
            }
            if (out.output_exceeded) break;
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed || out.timed_out || out.output_exceeded) ::kill(-sp->pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(sp->pid, &status, 0) < 0 && errno == EINTR) {
    }
    sp->starter.done();
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    if (failed) std::rethrow_exception(failed);
    return out;
}

Status launch_detached(const std::string& program, const std::vector<std::string>& args,
                       const std::optional<fs::path>& cwd) {
    RunOptions opts;
    opts.cwd = cwd;
    auto sp = spawn_child(program, args, opts, false);
    if (!sp) return std::move(sp).take_error();
    pid_t pid = sp->pid;
    // The program runs either way: a thread the system will not start for the wait leaves it
    // unreaped until this process ends, which is no reason to answer that it did not start.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
    }
    return ok_status();
}

fs::path program_path() {
    static const fs::path path = [] {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return fs::path();
        // A file renamed over since start shows as "<path> (deleted)".
        std::string s = p.string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (s.size() > kDeleted.size() && s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            s.resize(s.size() - kDeleted.size());
        return fs::path(s);
    }();
    return path;
}

}  // namespace marnel::platform
