// The host form of `taskkill /F /T`: every process of the terminal's session (whatever process
// group job control put it in) and every descendant of those, found in /proc and sent SIGKILL.
// A process is pinned with a pidfd before it is checked and signalled, so an id that was freed
// and handed to another program in between is never signalled. With no descriptor left to look
// through /proc with, the leader's own process group, which takes none, is signalled at least.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.hpp"
#include "support/paths.hpp"

namespace marnel::platform {

namespace {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t sid = 0;
};

// 0 when read; otherwise the errno of the failure (ENOENT or ESRCH: the process is gone).
int read_stat(pid_t pid, ProcStat& out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    int e = errno;
    ::close(fd);
    if (n < 0) return e;
    if (n == 0) return ESRCH;
    buf[n] = '\0';
    // The command name in parentheses may itself hold ")" and spaces: fields follow the last ")".
    char* close = std::strrchr(buf, ')');
    if (close == nullptr) return ESRCH;
    int ppid = 0, pgrp = 0, sid = 0;
    char state = '?';
    if (std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4) return ESRCH;
    out = ProcStat{pid, state, ppid, pgrp, sid};
    return 0;
}

bool gone(int e) { return e == ENOENT || e == ESRCH; }

// Every process /proc lists. `error` is the errno of what kept the list from being whole (no
// descriptor to list or read with): a process missing from it may still be running.
struct Scan {
    std::vector<ProcStat> procs;
    int error = 0;
};

Scan scan_proc() {
    Scan out;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) {
        out.error = errno;
        return out;
    }
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) out.error = errno;
            break;
        }
        char* end = nullptr;
        long v = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || v <= 0) continue;
        ProcStat st;
        int r = read_stat(static_cast<pid_t>(v), st);
        if (r == 0) out.procs.push_back(st);
        else if (!gone(r)) out.error = r;
    }
    ::closedir(d);
    return out;
}

bool alive_state(char s) { return s != 'Z' && s != 'X' && s != 'x'; }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

bool pidfd_exited(int fd) {
    struct pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

struct SweepResult {
    size_t live = 0;  // live processes of the tree found, signalled or not
    int error = 0;    // why the look through /proc was not whole (0: it was)
};

// One sweep: signals what it can prove is ours; answers how many live processes it found, and
// hands over the pidfds of those it signalled.
SweepResult sweep(pid_t leader, std::vector<int>& signalled) {
    Scan scan = scan_proc();
    const std::vector<ProcStat>& procs = scan.procs;
    std::multimap<pid_t, pid_t> children;  // ppid -> pid
    std::map<pid_t, ProcStat> by_pid;
    for (const auto& p : procs) {
        children.emplace(p.ppid, p.pid);
        by_pid[p.pid] = p;
    }
    auto in_session = [&](const ProcStat& p) { return p.pid == leader || p.sid == leader || p.pgrp == leader; };

    std::map<pid_t, int> pinned;  // confirmed process -> its pidfd
    std::vector<pid_t> queue;
    size_t live = 0;
    bool no_pidfd = false;
    int error = scan.error;
    // A process that could not be pinned for want of a descriptor stays counted as live.
    auto note = [&](int e) {
        if (e == EMFILE || e == ENFILE || e == ENOMEM) error = e;
    };
    for (const auto& p : procs) {
        if (!in_session(p)) continue;
        if (alive_state(p.state)) ++live;
        int fd = pidfd_open(p.pid);
        if (fd < 0) {
            if (errno == ENOSYS) no_pidfd = true;
            if (alive_state(p.state)) note(errno);
            // Without pidfds only the session's own members, whose ids the held leader keeps
            // from reuse in their group and session, are signalled.
            ProcStat again;
            if (no_pidfd && alive_state(p.state) && read_stat(p.pid, again) == 0 && in_session(again))
                ::kill(p.pid, SIGKILL);
            continue;
        }
        ProcStat again;
        int r = read_stat(p.pid, again);
        if (r != 0 || !in_session(again)) {
            if (alive_state(p.state)) note(r);
            ::close(fd);
            continue;
        }
        pinned[p.pid] = fd;
        queue.push_back(p.pid);
    }
    // Descendants that left the session (setsid): a child counts when its parent, pinned above,
    // was still running after the child's parent id was read.
    for (size_t i = 0; i < queue.size(); ++i) {
        pid_t parent = queue[i];
        auto [b, e] = children.equal_range(parent);
        for (auto it = b; it != e; ++it) {
            pid_t c = it->second;
            if (pinned.count(c)) continue;
            auto known = by_pid.find(c);
            const bool alive = known != by_pid.end() && alive_state(known->second.state);
            if (alive) ++live;
            int fd = pidfd_open(c);
            if (fd < 0) {
                if (alive) note(errno);
                continue;
            }
            ProcStat again;
            int r = read_stat(c, again);
            if (r != 0 || again.ppid != parent || pidfd_exited(pinned[parent])) {
                if (alive) note(r);
                ::close(fd);
                continue;
            }
            pinned[c] = fd;
            queue.push_back(c);
        }
    }
    for (auto& [pid, fd] : pinned) {
        auto known = by_pid.find(pid);
        if ((known == by_pid.end() || alive_state(known->second.state)) && pidfd_send_signal(fd, SIGKILL) == 0)
            signalled.push_back(fd);
        else
            ::close(fd);
    }
    return {live, error};
}

// Waits until every signalled process has ended (a pidfd is readable once its process has), or
// the deadline passed; closes the descriptors.
void wait_ended(std::vector<int>& fds, std::chrono::steady_clock::time_point deadline) {
    std::vector<struct pollfd> waiting;
    for (int fd : fds) waiting.push_back({fd, POLLIN, 0});
    while (!waiting.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int r = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR) break;
        std::vector<struct pollfd> still;
        for (const auto& p : waiting)
            if (p.revents == 0) still.push_back({p.fd, POLLIN, 0});
        waiting = std::move(still);
    }
    for (int fd : fds) ::close(fd);
    fds.clear();
}

}  // namespace

Status kill_process_tree(pid_t leader, const std::function<void()>& short_of_descriptors) {
    if (leader <= 0) return ok_status();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Repeat until nothing of the tree runs: a process may fork between the scan and the signal,
    // and a signalled one takes a moment to end. Each signalled process is waited for, also one
    // that left the session: once its parent has ended, no later sweep would find it again. A
    // sweep that could not look at every process is repeated too: descriptors may come free.
    std::vector<int> signalled;
    int error = 0;
    for (int round = 0;; ++round) {
        SweepResult r = sweep(leader, signalled);
        wait_ended(signalled, deadline);
        if (r.live == 0 && r.error == 0) return ok_status();
        if (r.error != 0 && error == 0) {
            // Signalled only now: the leader's end would hang up the terminal, and what that
            // ends orphans the processes that left the session before a sweep could find them.
            // The held leader keeps its group's id from reuse, and a group never reaches outside
            // its session.
            ::kill(-leader, SIGKILL);
            if (short_of_descriptors) short_of_descriptors();
        }
        if (r.error != 0) error = r.error;
        if (std::chrono::steady_clock::now() > deadline)
            return err("Failed to end the terminal's processes: " +
                       (error != 0 ? os_error_text(error) : std::string("some are still running")));
        std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 1 : 5));
    }
}

}  // namespace marnel::platform
