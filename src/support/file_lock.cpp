#include "support/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "support/os_error.hpp"

namespace marnel {

namespace {

using Clock = std::chrono::steady_clock;

void close_quietly(int& fd) {
    if (fd < 0) return;
    int saved = errno;  // callers read errno after this
    ::close(fd);
    errno = saved;
    fd = -1;
}

// The locked file again, on a description of its own: byte-range locks placed through it never
// mix with the flock (not even where flock is carried by byte-range locks), and go with it.
int own_description(int fd) {
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::open(proc, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

struct flock lock_range(short type, off_t start, off_t len) {
    struct flock f {};
    f.l_type = type;
    f.l_whence = SEEK_SET;
    f.l_start = start;
    f.l_len = len;
    return f;
}

// A byte at an offset the system-wide monotonic clock gives, unique to its moment.
off_t now_offset() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<off_t>(now.tv_sec) * 1000000000 + now.tv_nsec + 1;
}

// The holder's progress is a read lock on one byte of the locked file, above every waiter's
// mark, at the offset of the moment it last moved on; each beat moves it. A waiter that sees
// the byte move knows the holder is at work. So no file is left behind, nothing reaches
// programs that take no locks (the agent), and the mark goes with the holder's descriptor.
constexpr off_t kBeatBase = off_t(1) << 62;

// The holder also tells which process it is: a read lock on one byte above the beats, at an
// offset made of its pid and the moment it started (the clock ticks since boot that the system
// gives every process), placed once when it takes the lock. A waiter then asks the system
// whether that process is still there and not stopped: one that runs is at work, however long
// a step of it takes on a busy machine without a beat.
constexpr off_t kHolderBase = kBeatBase + (off_t(1) << 61);
constexpr int kStartBits = 38;
constexpr off_t kStartMask = (off_t(1) << kStartBits) - 1;
constexpr long kPidLimit = long(1) << 22;  // the system's own limit for a pid

// Where the holder's mark is now; 0 when there is none (the lock is free, or taken by a program
// that shows no progress).
off_t holder_beat(int fd) {
    struct flock q = lock_range(F_WRLCK, kBeatBase, kHolderBase - kBeatBase);
    if (::fcntl(fd, F_OFD_GETLK, &q) != 0 || q.l_type == F_UNLCK) return 0;
    return q.l_start;
}

// The state letter and start time of a process, from /proc/<pid>/stat; none when it is gone or
// cannot be read.
struct ProcessState {
    char state = 0;
    unsigned long long started = 0;
};
std::optional<ProcessState> process_state(long pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    // The command's name, in parentheses, may hold anything: the fields follow the last ')'.
    char* p = std::strrchr(buf, ')');
    if (p == nullptr) return std::nullopt;
    ProcessState st;
    int field = 2;
    char* rest = nullptr;
    for (char* tok = ::strtok_r(p + 1, " ", &rest); tok != nullptr; tok = ::strtok_r(nullptr, " ", &rest)) {
        ++field;
        if (field == 3) st.state = tok[0];
        if (field == 22) {
            st.started = std::strtoull(tok, nullptr, 10);
            return st;
        }
    }
    return std::nullopt;
}

// This process's mark, computed once per process (a forked child is a process of its own).
off_t own_holder_offset() {
    static std::atomic<long> for_pid{0};
    static std::atomic<off_t> offset{0};
    const long pid = ::getpid();
    if (for_pid.load() == pid) return offset.load();
    off_t at = 0;
    if (pid < kPidLimit)
        if (auto st = process_state(pid))
            at = kHolderBase + (off_t(pid) << kStartBits) + (off_t(st->started) & kStartMask);
    offset.store(at);
    for_pid.store(pid);
    return at;
}

enum class Holder { Unknown, Running, Stopped };

// Whether the process that holds the lock is there and not stopped, by its mark; Unknown when
// it left none (a program that knows nothing of the marks) or the process it names is not the
// one that placed it (the pid is another's by now, or the holder lives where pids differ).
Holder holder_state(int fd) {
    struct flock q = lock_range(F_WRLCK, kHolderBase, 0);
    if (::fcntl(fd, F_OFD_GETLK, &q) != 0 || q.l_type == F_UNLCK) return Holder::Unknown;
    const off_t mark = q.l_start - kHolderBase;
    auto st = process_state(static_cast<long>(mark >> kStartBits));
    if (!st || (off_t(st->started) & kStartMask) != (mark & kStartMask)) return Holder::Unknown;
    // Stopped by a signal or a debugger; a zombie has let go of its locks already.
    if (st->state == 'T' || st->state == 't' || st->state == 'Z' || st->state == 'X') return Holder::Stopped;
    return Holder::Running;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        close_quietly(beat_fd_);
        close_quietly(fd_);
        fd_ = o.fd_;
        beat_fd_ = o.beat_fd_;
        beat_at_ = o.beat_at_;
        o.fd_ = -1;
        o.beat_fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    close_quietly(beat_fd_);  // the mark goes first: nobody takes it for a holder at work
    close_quietly(fd_);       // closing the only descriptor releases the flock
}

void FileLock::beat() {
    if (fd_ < 0) return;
    if (beat_fd_ < 0) {
        beat_fd_ = own_description(fd_);
        if (beat_fd_ < 0) return;  // short of descriptors: the holder shows nothing
        if (const off_t at = own_holder_offset(); at != 0) {
            struct flock mark = lock_range(F_RDLCK, at, 1);
            (void)::fcntl(beat_fd_, F_OFD_SETLK, &mark);
        }
    }
    const off_t at = kBeatBase + now_offset();
    if (at == beat_at_) return;
    struct flock mark = lock_range(F_RDLCK, at, 1);
    if (::fcntl(beat_fd_, F_OFD_SETLK, &mark) != 0) return;
    if (beat_at_ != 0) {
        struct flock old = lock_range(F_UNLCK, beat_at_, 1);
        (void)::fcntl(beat_fd_, F_OFD_SETLK, &old);
    }
    beat_at_ = at;
}

namespace {

// flock hands a released lock to whoever asks next, so a process that takes it again and again
// (an install in a loop) can keep one that waits out for good. Waiters are therefore served in
// turn: each marks that it waits with a read lock on one byte of the locked file, at the offset
// of the moment it began (the system-wide monotonic clock), and holds off while a mark below
// its own is there. The mark sits on a description of its own, so it never mixes with the
// flock (not even where flock is carried by byte-range locks), and it goes away with its
// descriptor: a waiter that ends leaves nothing behind. Programs that know nothing of the
// marks take the flock as before.
class WaitMark {
public:
    explicit WaitMark(int fd) {
        at_ = now_offset();
        if (at_ == 0) return;
        fd_ = own_description(fd);
        if (fd_ < 0) return;
        struct flock mark = lock_range(F_RDLCK, at_, 1);
        if (::fcntl(fd_, F_OFD_SETLK, &mark) != 0) close_quietly(fd_);
    }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;
    ~WaitMark() { close_quietly(fd_); }

    bool placed() const { return fd_ >= 0; }
    // Someone began waiting before this one and waits still.
    bool others_first() const {
        if (fd_ < 0) return false;
        struct flock q = lock_range(F_WRLCK, 0, at_);
        return ::fcntl(fd_, F_OFD_GETLK, &q) == 0 && q.l_type != F_UNLCK;
    }

private:
    int fd_ = -1;
    off_t at_ = 0;
};

// How long the lock may be seen free while an earlier waiter leaves it: one that does not take
// it in that time is not asking any more (a stopped process), and the turn passes on.
constexpr auto kTurnPatience = std::chrono::milliseconds(500);

// Waits for the lock in turn. `stall`: how long it goes on while `watch_holder` sees no progress
// of the holder (without `watch_holder`, the whole wait); a holder whose process runs is making
// progress. `ceiling`: how long it goes on once it is first in line, however the holder does
// (the waits of those before it are theirs).
bool take_in_turn(int fd, Clock::duration stall, Clock::duration ceiling, bool watch_holder) {
    const auto start = Clock::now();
    auto moved_at = start;
    auto first_at = start;
    off_t beat = watch_holder ? holder_beat(fd) : 0;
    WaitMark mark(fd);
    auto pause = std::chrono::milliseconds(1);
    Clock::duration seen_free{0};
    for (;;) {
        const bool behind = mark.others_first() && seen_free < kTurnPatience;
        if (behind) first_at = Clock::now();
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!behind) return true;
            // Free, but it is an earlier waiter's turn.
            ::flock(fd, LOCK_UN);
            seen_free += pause;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EWOULDBLOCK) {
            return false;
        }
        // Asked before the clock: a waiter that was not run for a while still sees what the
        // holder did meanwhile.
        if (watch_holder) {
            const off_t now_at = holder_beat(fd);
            if (now_at != beat || holder_state(fd) == Holder::Running) {
                beat = now_at;
                moved_at = Clock::now();
            }
        }
        const auto now = Clock::now();
        if (now - moved_at >= stall || now - first_at >= ceiling) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The first in line asks often: the lock is its own as soon as it comes free.
        const auto longest = mark.placed() && !behind ? std::chrono::milliseconds(5) : std::chrono::milliseconds(50);
        pause = std::min(pause * 2, longest);
    }
}

std::atomic<int64_t> g_stall_ms{LockPatience{}.stall.count()};
std::atomic<int64_t> g_ceiling_ms{LockPatience{}.ceiling.count()};

Result<FileLock> lock_open_folder(int fd, const std::filesystem::path& shown,
                                  std::optional<std::chrono::milliseconds> stall) {
    if (fd < 0) return err(os_error_text(errno));
    FileLock lock(fd);
    const LockPatience p = lock_patience();
    const auto span = stall.value_or(p.stall);
    if (!take_in_turn(fd, span, std::max(span, p.ceiling), true)) {
        if (errno == EWOULDBLOCK) return err(shown.string() + " is locked by another process");
        return err(os_error_text(errno));
    }
    lock.beat();
    return lock;
}

}  // namespace

bool flock_within(int fd, std::chrono::milliseconds wait) { return take_in_turn(fd, wait, wait, false); }

LockPatience lock_patience() {
    return {std::chrono::milliseconds(g_stall_ms.load()), std::chrono::milliseconds(g_ceiling_ms.load())};
}

void set_lock_patience(LockPatience p) {
    g_stall_ms.store(p.stall.count());
    g_ceiling_ms.store(p.ceiling.count());
}

Result<FileLock> lock_folder(const std::filesystem::path& path, std::optional<std::chrono::milliseconds> stall) {
    return lock_open_folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path, stall);
}

Result<FileLock> lock_held_folder(int folder, const std::filesystem::path& shown,
                                  std::optional<std::chrono::milliseconds> stall) {
    // A description of its own: the lock goes with it, whatever else holds the folder open.
    return lock_open_folder(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), shown, stall);
}

}  // namespace marnel
