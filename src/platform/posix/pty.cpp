#include "platform/pty.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace marnel::platform {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<PtyPair> open_pty(uint16_t rows, uint16_t cols) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return err(os_error_text(errno));
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return err(os_error_text(errno));
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return err(os_error_text(errno));
    Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return err(os_error_text(errno));
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return err(os_error_text(errno));
    // Line editing in the child's terminal counts UTF-8 characters, not bytes.
    struct termios t {};
    if (::tcgetattr(slave.get(), &t) == 0) {
        t.c_iflag |= IUTF8;
        ::tcsetattr(slave.get(), TCSANOW, &t);
    }
    int fl = ::fcntl(master.get(), F_GETFL);
    if (fl < 0 || ::fcntl(master.get(), F_SETFL, fl | O_NONBLOCK) != 0) return err(os_error_text(errno));
    return PtyPair{std::move(master), std::move(slave)};
}

Status resize_pty(int master, uint16_t rows, uint16_t cols) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return err(os_error_text(errno));
    return ok_status();
}

namespace {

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

}  // namespace

Result<pid_t> start_on_pty(const PtyPair& pty, const PtyCommand& cmd) {
    auto resolved = find_on_path(cmd.program);
    if (!resolved) return err(os_error_text(ENOENT));
    std::string exe = resolved->string();
    std::vector<std::string> argv_s;
    argv_s.push_back(cmd.program);
    argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = merged_env(cmd.env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = cmd.cwd.value_or("");
    bool has_cwd = cmd.cwd.has_value();
    int slave = pty.slave.get();

    // The child reports a failure before exec through this pipe; exec closes it on success.
    int status_p[2];
    if (::pipe2(status_p, O_CLOEXEC) != 0) return err(os_error_text(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(status_p[0]);
        ::close(status_p[1]);
        return err(os_error_text(e));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: other threads may hold locks.
        auto fail = [&](int e) {
            (void)!::write(status_p[1], &e, sizeof e);
            ::_exit(127);
        };
        if (::setsid() < 0) fail(errno);
        if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
        for (int fd = 0; fd < 3; ++fd)
            if (::dup2(slave, fd) < 0) fail(errno);
        // Descriptors another part of the process opened without close-on-exec stay ours.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            ::signal(sig, SIG_DFL);
        if (has_cwd && ::chdir(cwd.c_str()) != 0) fail(errno);
        ::execve(exe.c_str(), argv.data(), envp.data());
        fail(errno);
    }
    ::close(status_p[1]);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(status_p[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(status_p[0]);
    if (got == sizeof child_errno) {
        ::waitpid(pid, nullptr, 0);
        return err(os_error_text(child_errno));
    }
    return pid;
}

void wait_child_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

void reap_child(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string host_login_shell() {
    auto usable = [](const char* p) {
        struct stat st {};
        return p != nullptr && p[0] == '/' && ::stat(p, &st) == 0 && S_ISREG(st.st_mode) && ::access(p, X_OK) == 0;
    };
    const char* env = std::getenv("SHELL");
    if (usable(env)) return env;
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && usable(res->pw_shell))
        return res->pw_shell;
    return "/bin/sh";
}

}  // namespace marnel::platform
