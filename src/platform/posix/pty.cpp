#include "platform/pty.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/own_files.hpp"
#include "platform/process.hpp"
#include "support/os_error.hpp"

namespace marnel::platform {

namespace fs = std::filesystem;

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

// The keeper beside the program, when it is there: looked for once. It runs as the user for
// every terminal, so one that another user could have put there or changed is refused, with
// the reason, rather than run.
struct Keeper {
    std::string path;     // empty: no keeper, the program runs on the terminal itself
    std::string refused;  // why the keeper there is not run
};

const Keeper& own_keeper() {
    static const Keeper k = [] {
        Keeper k;
        auto own = program_path();
        if (own.empty()) return k;
        const fs::path p = own.parent_path() / "marnel-pty-keeper";
        if (::access(p.c_str(), X_OK) != 0) return k;
        auto trusted = trusted_path(p);
        if (!trusted) k.refused = "Not running the terminal keeper " + p.string() + ": " + trusted.error();
        else k.path = trusted->string();
        return k;
    }();
    return k;
}

}  // namespace

Result<PtyChild> start_on_pty(const PtyPair& pty, const PtyCommand& cmd) {
    if (command_holds_nul(cmd.program, cmd.args, cmd.env, cmd.cwd)) return err(kNulInCommand);
    auto resolved = find_on_path(cmd.program);
    if (!resolved) return err(os_error_text(ENOENT));
    char slave_name[128];
    if (::ptsname_r(pty.master.get(), slave_name, sizeof slave_name) != 0) return err(os_error_text(errno));
    if (!own_keeper().refused.empty()) return err(own_keeper().refused);
    const std::string& keeper = own_keeper().path;
    const bool kept = !keeper.empty();
    std::string exe = resolved->string();
    std::vector<std::string> argv_s;
    if (kept) {
        argv_s.push_back(keeper);
        argv_s.push_back(exe);
    }
    argv_s.push_back(cmd.program);
    argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = merged_env(cmd.env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The keeper tells a failed exec of the program through this pipe (its descriptor 3); the
    // pipe closes unwritten once the program runs.
    Fd told, tell;
    if (kept) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error_text(errno));
        told = Fd(fds[0]);
        tell = Fd(fds[1]);
        if (tell.get() == 3) {
            // dup2 onto itself would leave it closed on exec.
            Fd moved(::fcntl(tell.get(), F_DUPFD_CLOEXEC, 4));
            if (!moved) return err(os_error_text(errno));
            tell = std::move(moved);
        }
    }

    // posix_spawn rather than fork: it does not copy the address space of a large process, and
    // it reports a failed chdir or exec as its result. The child leads a new session; opening
    // the terminal's child side there (without O_NOCTTY) makes it the controlling terminal.
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t fa;
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&fa);
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    // The keeper unblocks the kill's signals once it handles them.
    if (kept)
        for (int sig : {SIGUSR1, SIGUSR2}) sigaddset(&mask, sig);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&attr, &mask);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_addopen(&fa, 0, slave_name, O_RDWR, 0);
    ::posix_spawn_file_actions_adddup2(&fa, 0, 1);
    ::posix_spawn_file_actions_adddup2(&fa, 0, 2);
    if (kept) ::posix_spawn_file_actions_adddup2(&fa, tell.get(), 3);
    // Descriptors another part of the process opened without close-on-exec stay ours.
    ::posix_spawn_file_actions_addclosefrom_np(&fa, kept ? 4 : 3);
    if (cmd.cwd) ::posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());
    pid_t pid = -1;
    const std::string& first = kept ? keeper : exe;
    int rc = ::posix_spawn(&pid, first.c_str(), &fa, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return err(os_error_text(rc));
    if (kept) {
        tell.reset();
        int e = 0;
        ssize_t n;
        while ((n = ::read(told.get(), &e, sizeof e)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof e)) {
            reap_child(pid);
            return err(os_error_text(e));
        }
    }
    return PtyChild{pid, kept};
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

std::optional<int> ended_child_status(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (info.si_pid != pid) return std::nullopt;  // still running
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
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
