// The host form of `taskkill /F /T`: every process of the terminal's session (whatever process
// group job control put it in) and every descendant of those, found in /proc and sent SIGKILL.
// A process is pinned with a pidfd before it is checked and signalled, so an id that was freed
// and handed to another program in between is never signalled, and no process is signalled
// before everything below it is pinned too. A process out of descriptors lets go of a small
// reserve kept for this and looks again, alone (so what is let go for one kill is not taken by
// others that run at once); only when even then nothing can be held is the
// leader's own process group, which takes none, signalled unseen, and the kill answers that it
// could not make sure of the rest. How long a kill goes on is bounded by its progress, not by
// the clock: a loaded machine takes its time to tear processes down. A terminal started under
// the keeper has every orphan of its tree reparented to the keeper, which this ends last: a job
// forked between two looks, whose parent the first look ended, is the keeper's child at the
// next, whether or not it has left the session meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.hpp"
#include "support/os_error.hpp"

namespace marnel::platform {

namespace {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t sid = 0;
    unsigned long long start = 0;  // clock ticks after boot: with the id, which process it is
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
    unsigned long long start = 0;
    if (std::sscanf(close + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                    &ppid, &pgrp, &sid, &start) != 5)
        return ESRCH;
    out = ProcStat{pid, state, ppid, pgrp, sid, start};
    return 0;
}

bool gone(int e) { return e == ENOENT || e == ESRCH; }

// Every process /proc lists. `error` is the errno of what kept the list from being whole (no
// descriptor to list or read with): a process missing from it may still be running.
struct Scan {
    std::vector<ProcStat> procs;
    int error = 0;
};

// The folder is listed whole before any process is read, so a look takes one descriptor at a
// time.
Scan scan_proc() {
    Scan out;
    std::vector<pid_t> pids;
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
        pids.push_back(static_cast<pid_t>(v));
    }
    ::closedir(d);
    for (pid_t pid : pids) {
        ProcStat st;
        int r = read_stat(pid, st);
        if (r == 0) out.procs.push_back(st);
        else if (!gone(r)) out.error = r;
    }
    return out;
}

bool alive_state(char s) { return s != 'Z' && s != 'X' && s != 'x'; }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

bool pidfd_exited(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// What a kill knows of the tree across its looks.
struct Tree {
    pid_t leader = 0;
    bool kept = false;  // the leader is the keeper: spared until nothing else of the tree runs
    // The keeper's children outside the session at the first whole look, each with what it
    // starts: daemons the user started in the terminal, left running. Whatever the keeper gets
    // after that was orphaned while the kill looked, and is ended.
    bool daemons_known = false;
    std::set<std::pair<pid_t, unsigned long long>> daemons;
};

struct SweepResult {
    size_t live = 0;       // live processes of the tree found, signalled or not
    size_t signalled = 0;  // of those, how many were signalled
    int error = 0;         // why some could not be looked at or held (0: all were)
    bool listed = false;   // /proc was listed whole, so `live` counts every live process of the tree
};

// One sweep over the tree as /proc shows it now. A process is held when it is pinned (a pidfd,
// or with no pidfds at all a fresh look for a member of the session) and proven to be ours: a
// member of the session that the held leader leads, or a child of a held process that was still
// running after the child's parent id was read. A process is signalled only when it and every
// live process below it are held: once a parent ends, its children that left the session are
// orphaned where no later sweep finds them, so a parent never goes before its children are held.
// Short of descriptors, the bottom of the tree is held first (members of the session need no
// parent held), so every sweep ends what it can and frees descriptors for the next.
class Sweep {
public:
    explicit Sweep(Tree& tree) : tree_(tree), leader_(tree.leader) {}

    SweepResult run(std::vector<int>& signalled) {
        Scan scan = scan_proc();
        SweepResult out;
        out.error = scan.error;
        out.listed = scan.error == 0;
        for (const auto& p : scan.procs) {
            children_.emplace(p.ppid, p.pid);
            by_pid_[p.pid] = p;
        }
        // A process missing from the list may be the child of any other: nothing is whole.
        if (scan.error == 0 && tree_.kept && !tree_.daemons_known) {
            tree_.daemons_known = true;
            auto [b, e] = children_.equal_range(leader_);
            for (auto it = b; it != e; ++it) {
                const ProcStat& c = by_pid_.at(it->second);
                if (!member(c)) tree_.daemons.emplace(c.pid, c.start);
            }
        }
        out.live = count_live();
        if (scan.error != 0) return out;
        for (const auto& p : scan.procs) {
            if (!member(p)) continue;
            auto parent = by_pid_.find(p.ppid);
            if (parent == by_pid_.end() || !member(parent->second)) visit(p.pid, 0);
        }
        // The keeper goes only once it is all that is left: every orphan of the tree is its
        // child until then.
        const bool spare_leader = tree_.kept && out.live > 1;
        for (auto& [pid, h] : held_) {
            const bool sent = h.whole && !(spare_leader && pid == leader_) &&
                              (h.fd >= 0 ? pidfd_send_signal(h.fd, SIGKILL) == 0 : ::kill(pid, SIGKILL) == 0);
            if (sent) ++out.signalled;
            if (sent && h.fd >= 0) signalled.push_back(h.fd);
            else if (h.fd >= 0) ::close(h.fd);
        }
        if (error_ != 0) out.error = error_;
        return out;
    }

private:
    struct Held {
        int fd = -1;  // -1: held by a fresh look, without pidfds
        bool whole = false;
    };
    enum class Hold { Held, Gone, Failed };

    bool member(const ProcStat& p) const { return p.pid == leader_ || p.sid == leader_ || p.pgrp == leader_; }
    bool daemon(const ProcStat& p) const {
        return p.ppid == leader_ && tree_.daemons.count({p.pid, p.start}) != 0 && !member(p);
    }

    size_t count_live() const {
        size_t live = 0;
        std::vector<pid_t> queue;
        std::set<pid_t> seen;
        for (const auto& [pid, p] : by_pid_)
            if (member(p) && seen.insert(pid).second) queue.push_back(pid);
        for (size_t i = 0; i < queue.size(); ++i) {
            if (alive_state(by_pid_.at(queue[i]).state)) ++live;
            auto [b, e] = children_.equal_range(queue[i]);
            for (auto it = b; it != e; ++it) {
                auto c = by_pid_.find(it->second);
                if (c != by_pid_.end() && !daemon(c->second) && seen.insert(it->second).second)
                    queue.push_back(it->second);
            }
        }
        return live;
    }

    void failed(int e) {
        if (error_ == 0 || e == EMFILE || e == ENFILE || e == ENOMEM) error_ = e;
    }

    // Pins `pid` and proves it ours: a member of the session, or (parent != 0) a child of the
    // held `parent`.
    Hold hold(pid_t pid, pid_t parent) {
        int fd = no_pidfd_ ? -1 : pidfd_open(pid);
        if (fd < 0 && !no_pidfd_) {
            int e = errno;
            if (gone(e)) return Hold::Gone;
            if (e != ENOSYS) {
                failed(e);
                return Hold::Failed;
            }
            no_pidfd_ = true;
        }
        // Without pidfds only the session's own members, whose ids the held leader keeps from
        // reuse in their group and session, are held.
        if (fd < 0 && parent != 0) {
            failed(ENOSYS);
            return Hold::Failed;
        }
        ProcStat again;
        int r = read_stat(pid, again);
        bool ours = r == 0 && (parent == 0 ? member(again) : again.ppid == parent && !pidfd_exited(held_[parent].fd));
        if (!ours) {
            if (fd >= 0) ::close(fd);
            if (r != 0 && !gone(r)) {
                failed(r);
                return Hold::Failed;
            }
            return Hold::Gone;
        }
        held_[pid].fd = fd;
        return Hold::Held;
    }

    // Holds `pid` and what runs below it; answers whether nothing live there is left unheld.
    // `parent` is the held parent of a process outside the session, 0 for a member.
    bool visit(pid_t pid, pid_t parent) {
        if (!visited_.insert(pid).second) return true;
        const ProcStat& p = by_pid_.at(pid);
        if (!alive_state(p.state)) return true;
        std::vector<pid_t> inside, outside;
        auto [b, e] = children_.equal_range(pid);
        for (auto it = b; it != e; ++it) {
            auto c = by_pid_.find(it->second);
            if (c == by_pid_.end() || daemon(c->second)) continue;
            (member(c->second) ? inside : outside).push_back(it->second);
        }
        bool whole = true;
        Hold h = Hold::Failed;
        if (parent != 0) {
            h = hold(pid, parent);
            if (h != Hold::Held) return h == Hold::Gone;
        }
        for (pid_t c : inside) whole = visit(c, 0) && whole;
        if (parent == 0) {
            h = hold(pid, 0);
            if (h == Hold::Gone) return whole;
        }
        if (h != Hold::Held) return false;
        // Children outside the session are proven through this process, so they are held after it.
        // With a pidfd-less hold there is nothing to prove them with: they stay unheld.
        for (pid_t c : outside) whole = (held_[pid].fd >= 0 ? visit(c, pid) : unheld_outside(c)) && whole;
        held_[pid].whole = whole;
        return whole;
    }

    bool unheld_outside(pid_t c) {
        if (!alive_state(by_pid_.at(c).state)) return true;
        failed(ENOSYS);
        return false;
    }

    Tree& tree_;
    pid_t leader_;
    std::map<pid_t, ProcStat> by_pid_;
    std::multimap<pid_t, pid_t> children_;  // ppid -> pid
    std::map<pid_t, Held> held_;
    std::set<pid_t> visited_;
    bool no_pidfd_ = false;
    int error_ = 0;
};

SweepResult sweep(Tree& tree, std::vector<int>& signalled) { return Sweep(tree).run(signalled); }

bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE; }

// Descriptors kept aside for kills. A process that has run out of them could hold nothing of a
// tree (each held process takes one) and would have to signal it unseen; with these let go, a
// sweep has room for a whole terminal's tree, and one larger still ends from the bottom up in
// several. Room let go for one kill would be taken by the sweeps of others that run meanwhile,
// and all of them would come short: a sweep with the reserve let go runs alone, and keeps its
// turn until the processes it signalled have ended and it has taken the reserve again, so each
// kill finds the reserve as whole as the one before left it. Sweeps that need no room run side
// by side, except while one with room runs or waits to.
class Reserve {
public:
    static constexpr size_t kSize = 8;

    // The room for every kept descriptor is taken at once: filling the reserve again, which a
    // turn does as it ends (in a destructor), then never allocates.
    Reserve() { fds_.reserve(kSize); }

    // Not while a kill has the reserve let go: its turn takes it again.
    void top_up() {
        std::lock_guard<std::mutex> g(m_);
        if (!let_go_) fill();
    }

    // One sweep's turn; with `room` the reserve is let go for it and taken again when it ends.
    class Turn {
    public:
        Turn(Reserve& r, bool room) : r_(r), room_(room) {
            std::unique_lock<std::mutex> lk(r_.m_);
            if (!room_) {
                r_.cv_.wait(lk, [&] { return !r_.let_go_ && r_.waiting_for_room_ == 0; });
                ++r_.sweeping_;
                return;
            }
            ++r_.waiting_for_room_;
            r_.cv_.wait(lk, [&] { return !r_.let_go_ && r_.sweeping_ == 0; });
            --r_.waiting_for_room_;
            r_.let_go_ = true;
            for (int fd : r_.fds_) ::close(fd);
            r_.fds_.clear();
        }
        ~Turn() {
            std::lock_guard<std::mutex> g(r_.m_);
            if (room_) {
                r_.fill();
                r_.let_go_ = false;
            } else {
                --r_.sweeping_;
            }
            r_.cv_.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Reserve& r_;
        bool room_;
    };

private:
    void fill() {
        while (fds_.size() < kSize) {
            int fd = ::eventfd(0, EFD_CLOEXEC);
            if (fd < 0) break;
            fds_.push_back(fd);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> fds_;
    bool let_go_ = false;          // a sweep with room runs
    size_t sweeping_ = 0;          // sweeps without room that run
    size_t waiting_for_room_ = 0;  // sweeps that wait to let the reserve go
};

// Never destroyed: a kill may still run on another thread while the process ends.
Reserve& reserve() {
    static Reserve* r = new Reserve;
    return *r;
}

// How long a kill goes on without progress (no process it signalled ended, and no fewer of the
// tree live than at any look before): on a loaded machine a signalled process can take seconds
// to be torn down, while one stuck in the kernel may never end and must not hold the kill for
// ever. A tree that starts processes as fast as they are ended is given up on after the longer
// bound.
constexpr auto kStallLimit = std::chrono::seconds(30);
constexpr auto kWorkLimit = std::chrono::minutes(5);
// Once a signal sent unseen has made the answer a failure whatever comes, the looks after it
// only try to end what is left, and stop sooner when they make no progress.
constexpr auto kStallAfterUnseen = std::chrono::seconds(5);

class Progress {
public:
    void ended() { last_ = clock::now(); }
    // Time spent in line for a turn is the other kills' work, not a stall of this one.
    void waited(std::chrono::steady_clock::duration d) { last_ += d; }
    void live(size_t n) {
        if (n >= fewest_) return;
        fewest_ = n;
        last_ = clock::now();
    }
    void answer_settled() {
        stall_ = kStallAfterUnseen;
        last_ = clock::now();
    }
    std::chrono::steady_clock::time_point gives_up_at() const { return std::min(last_ + stall_, start_ + kWorkLimit); }
    bool stalled() const { return clock::now() >= gives_up_at(); }

private:
    using clock = std::chrono::steady_clock;
    clock::time_point start_ = clock::now();
    clock::time_point last_ = start_;
    clock::duration stall_ = kStallLimit;
    size_t fewest_ = static_cast<size_t>(-1);
};

// Waits until every signalled process has ended (a pidfd is readable once its process has),
// each end counting as progress, or until the kill stalls; closes the descriptors. True when
// every one has ended.
bool wait_ended(std::vector<int>& fds, Progress& progress) {
    std::vector<struct pollfd> waiting;
    for (int fd : fds) waiting.push_back({fd, POLLIN, 0});
    while (!waiting.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(progress.gives_up_at() -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int r = ::poll(waiting.data(), waiting.size(), static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (r < 0 && errno != EINTR) break;
        std::vector<struct pollfd> still;
        for (const auto& p : waiting)
            if (p.revents == 0) still.push_back({p.fd, POLLIN, 0});
        if (still.size() < waiting.size()) progress.ended();
        waiting = std::move(still);
    }
    for (int fd : fds) ::close(fd);
    fds.clear();
    return waiting.empty();
}

// Between two looks that held nothing (the tree changed under the look, or what was missing
// cannot be had yet): a pause that grows, so a kill that has to wait does not spin.
void pause_before_looking_again(unsigned idle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(idle < 5 ? 1 << idle : 50));
}

}  // namespace

void keep_kill_reserve() { reserve().top_up(); }

Status kill_process_tree(const PtyChild& child, const std::function<void()>& short_of_descriptors) {
    const pid_t leader = child.pid;
    if (leader <= 0) return ok_status();
    Tree tree;
    tree.leader = leader;
    tree.kept = child.kept;
    // The keeper stays from here on, whatever becomes of the program it runs; a kill that gives
    // up ends it with its process group, so no keeper is left waiting for a kill that is over.
    if (tree.kept) ::kill(leader, SIGUSR1);
    auto failure = [&](int e) {
        if (tree.kept) ::kill(-leader, SIGKILL);
        return err("Failed to end the terminal's processes: " +
                   (e != 0 ? os_error_text(e) : std::string("some are still running")));
    };
    // Repeat until nothing of the tree runs: a process may fork between the scan and the signal,
    // a signalled one takes a moment to end, and a sweep short of descriptors ends only what it
    // could hold whole. Each signalled process is waited for, also one that left the session:
    // once its parent has ended, no later sweep would find it again.
    Progress progress;
    std::vector<int> signalled;
    bool with_room = false;  // sweeps run with the reserve let go
    int blind = 0;           // why a signal went out to processes that were not all held
    for (unsigned idle = 0;;) {
        SweepResult r;
        bool ended = false;
        {
            const auto asked = std::chrono::steady_clock::now();
            Reserve::Turn turn(reserve(), with_room);
            progress.waited(std::chrono::steady_clock::now() - asked);
            r = sweep(tree, signalled);
            if (r.listed) progress.live(r.live);
            // What the reserve lent is held until its processes have ended: the next kill gets
            // the whole reserve, not what this one left of it.
            if (with_room) ended = wait_ended(signalled, progress);
        }
        if (!with_room) ended = wait_ended(signalled, progress);
        if (!ended) return failure(r.error);
        if (r.live == 0 && r.error == 0) return blind == 0 ? ok_status() : failure(blind);
        if (out_of_descriptors(r.error) && !with_room) {
            // Room first: the next sweep, at once, has the reserve to hold the tree with.
            with_room = true;
            continue;
        }
        if (r.error != 0 && r.signalled == 0 && blind == 0) {
            // Not even with room made could anything be held, so nothing would end: the leader's
            // own process group is signalled unseen (the held leader keeps its group's id from
            // reuse, and a group never reaches outside its session), and the terminal lets go of
            // its descriptors for the next sweeps. What that orphans is out of reach, so the kill
            // cannot be sure any more and says so, however the sweeps after it end.
            blind = r.error;
            // A keeper, which this must not end before its tree, ends its program and the
            // program's own group itself.
            if (tree.kept) ::kill(leader, SIGUSR2);
            else ::kill(-leader, SIGKILL);
            progress.answer_settled();
            if (short_of_descriptors) short_of_descriptors();
        }
        if (progress.stalled()) return failure(r.error);
        if (r.signalled == 0) pause_before_looking_again(idle++);
        else idle = 0;
    }
}

}  // namespace marnel::platform
