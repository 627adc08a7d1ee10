// marnel-pty-keeper: the first process of every terminal, between the app and the terminal's own
// program. It is a child subreaper: whatever the program starts and then leaves behind (a job
// whose parent ended, one that left the session) becomes the keeper's child instead of init's,
// so the terminal's whole tree stays below one process the app holds, and a kill that is under
// way finds every process that was the terminal's, however they fork and detach meanwhile.
//
//     marnel-pty-keeper PROGRAM ARGV0 [ARG...]
//
// It runs PROGRAM (a path) with ARGV0 and the arguments, in the environment, folder and terminal
// it was given, and reports a failed exec as the errno written to descriptor 3 (closed at once
// on success). It reaps what is reparented to it, and ends the way PROGRAM ended (its exit code,
// or the same signal). A hang-up or SIGTERM is passed on to PROGRAM; the terminal's keyboard
// signals reach PROGRAM's process group themselves and are swallowed here.
//
// The app's kill tells it first (SIGUSR1) to stay: from then on the end of PROGRAM does not end
// the keeper, which goes on holding what is still reparented to it until the app ends it, or
// until it has no child left. SIGUSR2 (the app's kill when it cannot look at the tree at all)
// kills PROGRAM and PROGRAM's own process group.
//
// Only system calls, no allocation: it lives as long as the terminal.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_child = 0;  // PROGRAM while it may be signalled (not yet waited for)
volatile sig_atomic_t g_stay = 0;

void on_signal(int sig) {
    const int saved = errno;
    const pid_t child = g_child;
    if (sig == SIGUSR1) {
        g_stay = 1;
    } else if (sig == SIGUSR2) {
        g_stay = 1;
        if (child > 0) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
        }
    } else if ((sig == SIGHUP || sig == SIGTERM) && !g_stay && child > 0) {
        ::kill(child, sig);
    }
    errno = saved;
}

[[noreturn]] void end_as(int code, int sig) {
    if (sig != 0) {
        struct rlimit none {};
        ::setrlimit(RLIMIT_CORE, &none);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, sig);
        ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
        ::kill(::getpid(), sig);
        code = 128 + sig;
    }
    ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 127;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    const int handled[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};
    for (int sig : handled) ::sigaction(sig, &sa, nullptr);
    // The app started the keeper with its kill signals blocked, so a kill that came before the
    // handlers were in place is handled now; PROGRAM starts with nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // Caught signals go back to their defaults with the exec.
        ::execv(argv[1], argv + 2);
        const int e = errno;
        (void)!::write(3, &e, sizeof e);
        ::_exit(127);
    }
    if (child < 0) {
        const int e = errno;
        (void)!::write(3, &e, sizeof e);
        return 127;
    }
    g_child = child;
    ::close(3);

    int code = 0, sig = 0;
    bool program_ended = false;
    for (;;) {
        siginfo_t info{};
        // Seen before it is reaped, so PROGRAM's id is never signalled once it may be another's.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;  // no child left
        }
        if (info.si_pid == child) {
            g_child = 0;
            program_ended = true;
            if (info.si_code == CLD_EXITED) code = info.si_status;
            else sig = info.si_status;
        }
        while (::waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (program_ended && !g_stay) break;
    }
    // Reparented children are left to the system's reaper once the keeper goes.
    end_as(code, sig);
}
