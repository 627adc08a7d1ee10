#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace marnel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> find_on_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto executable = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        fs::path cand = fs::path(dir.empty() ? "." : std::string(dir)) / name;
        if (executable(cand)) return cand;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::vector<std::string> merged_env(const std::map<std::string, std::optional<std::string>>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        std::string key(kv.substr(0, kv.find('=')));
        if (extra.count(key)) continue;
        out.emplace_back(kv);
    }
    for (const auto& [k, v] : extra)
        if (v) out.push_back(k + "=" + *v);
    return out;
}

namespace {


struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

Result<Spawned> spawn_child(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts,
                            bool pipes) {
    auto resolved = find_on_path(program);
    if (!resolved) return err(os_error_text(ENOENT));
    int out_p[2] = {-1, -1}, err_p[2] = {-1, -1};
    if (pipes) {
        if (::pipe2(out_p, O_CLOEXEC) != 0) return err(os_error_text(errno));
        if (::pipe2(err_p, O_CLOEXEC) != 0) {
            int e = errno;
            ::close(out_p[0]);
            ::close(out_p[1]);
            return err(os_error_text(e));
        }
    }
    std::vector<std::string> argv_s;
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = merged_env(opts.env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // fork + exec rather than posix_spawn: the child needs its own process group (so a time
    // limit can end its whole tree) and a working directory, which posix_spawn on this libc
    // cannot set portably. Only async-signal-safe calls happen in the child.
    int status_p[2];
    if (::pipe2(status_p, O_CLOEXEC) != 0) return err(os_error_text(errno));
    std::string cwd = opts.cwd ? opts.cwd->string() : std::string();
    std::string exe = resolved->string();
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {out_p[0], out_p[1], err_p[0], err_p[1], status_p[0], status_p[1]})
            if (fd >= 0) ::close(fd);
        return err(os_error_text(e));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) ::dup2(devnull, 0);
        if (pipes) {
            ::dup2(out_p[1], 1);
            ::dup2(opts.capture_stderr ? err_p[1] : devnull, 2);
        } else if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(status_p[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(status_p[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(status_p[1]);
    if (pipes) {
        ::close(out_p[1]);
        ::close(err_p[1]);
    }
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(status_p[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(status_p[0]);
    if (got == sizeof child_errno) {
        ::waitpid(pid, nullptr, 0);
        if (pipes) {
            ::close(out_p[0]);
            ::close(err_p[0]);
        }
        return err(os_error_text(child_errno));
    }
    return Spawned{pid, pipes ? out_p[0] : -1, pipes ? err_p[0] : -1};
}

}  // namespace

Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
    auto sp = spawn_child(program, args, opts, true);
    if (!sp) return std::move(sp).take_error();
    RunOutput out;
    auto deadline = opts.timeout ? std::chrono::steady_clock::now() + *opts.timeout
                                 : std::chrono::steady_clock::time_point::max();
    pollfd fds[2] = {{sp->out_fd, POLLIN, 0}, {sp->err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out.out, &out.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        int wait_ms = -1;
        if (opts.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    if (out.timed_out) ::kill(-sp->pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(sp->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}

Status launch_detached(const std::string& program, const std::vector<std::string>& args,
                       const std::optional<fs::path>& cwd) {
    RunOptions opts;
    opts.cwd = cwd;
    auto sp = spawn_child(program, args, opts, false);
    if (!sp) return std::move(sp).take_error();
    pid_t pid = sp->pid;
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ok_status();
}

}  // namespace marnel::platform

namespace marnel::platform {

std::filesystem::path program_path() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::filesystem::path();
        // A file renamed over since start shows as "<path> (deleted)".
        std::string s = p.string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (s.size() > kDeleted.size() && s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            s.resize(s.size() - kDeleted.size());
        return std::filesystem::path(s);
    }();
    return path;
}

}  // namespace marnel::platform
